// The window tree, message queue and dispatch, walks, focus, hints and repaint bookkeeping.

#include "htmledit/nodes/psWindowManager.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <utility>
#include <vector>

#include "htmledit/nodes/psCanvas.h"

namespace vorn {

// ---- buttons and messages

void TpsMouseButtons::SetFromPlatform(int button) {
    // A button is only added here: the other flags keep their state, and a number outside 0 to 2
    // changes nothing.
    if (button == 0) Left = true;
    if (button == 1) Right = true;
    if (button == 2) Middle = true;
}

void TpsMouseButtons::SetFromShift(uint8_t shift) {
    // Unlike SetFromPlatform, this replaces all three flags, so a button missing from the shift
    // state counts as released.
    Left = (shift & ssLeft) != 0;
    Right = (shift & ssRight) != 0;
    Middle = (shift & ssMiddle) != 0;
}

int TpsMouseButtons::FirstPressed() const {
    // With several buttons down, left wins over right and right over middle. The result uses the
    // numbering that SetFromPlatform takes, with -1 for none.
    if (Left) return 0;
    if (Right) return 1;
    if (Middle) return 2;
    return -1;
}

TpsMessage::TpsMessage(uint8_t kind, int code, TpsWindow* target)
    : Target(target), Kind(kind), Code(code), Buttons(std::make_unique<TpsMouseButtons>()) {
    // Flag 1 is derived from the code once, at construction. Clone later overwrites it with the
    // flags of its source.
    if (IsEditingMessage(code)) Flags.SetFlag(1, true);
}

std::unique_ptr<TpsMessage> TpsMessage::CreateForRoot(uint8_t kind, int code) {
    auto m = std::make_unique<TpsMessage>(kind, code, nullptr);
    // No target is stored: Dispatch looks up the root when the message is taken from the queue, so
    // a root replaced in between does no harm to the routing.
    m->ToRoot = true;
    return m;
}

std::unique_ptr<TpsMessage> TpsMessage::Clone(TpsWindow* target) const {
    // A null target keeps the original one. Each field is copied by hand below, so a new field of
    // the message must be added here or clones will lose it.
    auto m = std::make_unique<TpsMessage>(Kind, Code, target ? target : Target);
    TpsMessage& c = *m;
    c.Flags = *Flags.Clone();
    // The handled state travels with the copy, and a clone of a handled message is ignored by the
    // walks. That is why DeferMessage clones before it marks.
    c.Handled = Handled;
    c.HandledBy = HandledBy;
    c.HandledCount = HandledCount;
    c.Sender = Sender;
    c.X = X;
    c.Y = Y;
    c.ResultNode = ResultNode;
    // The buttons are cloned like the flags, so changing them in one message does not show in the
    // other.
    c.Buttons = Buttons->Clone();
    c.Shift = Shift;
    c.Text = Text;
    c.Text2 = Text2;
    // Only the pointer is copied: both messages refer to the same data record, which has to
    // outlive them both.
    c.Data = Data;
    c.BoolArg = BoolArg;
    c.BoolArg2 = BoolArg2;
    c.IntArg = IntArg;
    c.IntArg2 = IntArg2;
    c.IntArg3 = IntArg3;
    c.IntArg4 = IntArg4;
    c.ElementId = ElementId;
    c.FreeAfterDispatch = FreeAfterDispatch;
    c.Tag = Tag;
    c.TagCode = TagCode;
    std::copy(std::begin(Params), std::end(Params), std::begin(c.Params));
    c.ToRoot = ToRoot;
    c.Alignment = Alignment;
    c.BoolArg4 = BoolArg4;
    c.SmartTag = SmartTag;
    c.BoolArg5 = BoolArg5;
    c.BoolArg6 = BoolArg6;
    c.ClassBefore = ClassBefore;
    c.ClassAfter = ClassAfter;
    c.Chunk = Chunk;
    return m;
}

void TpsMessage::MarkHandled(TpsWindow* node) {
    // The count grows with each call, while HandledBy names only the latest window.
    ++HandledCount;
    Handled = true;
    HandledBy = node;
}

void TpsMessage::ResetHandled() {
    HandledCount = 0;
    Handled = false;
    HandledBy = nullptr;
}

void TpsMessage::SetParam(int index, int value) {
    PsAssert(index >= 1 && index <= 10, "TpsMessage.SetParam: index out of range");
    // Parameters are numbered from 1, so SetParam(1, v) fills Params[0] and index 10 fills the
    // last slot.
    Params[index - 1] = value;
}

int TpsMessage::GetParam(int index) const {
    PsAssert(index >= 1 && index <= 10, "TpsMessage.GetParam: index out of range");
    return Params[index - 1];
}

void TpsMessageQueue::Push(std::unique_ptr<TpsMessage> message) {
    PsAssert(message != nullptr, "TpsMessageQueue.Push: no message");
    // The queue frees what it owns after dispatch, so a message whose sender still wants to read
    // it must go through PushBorrowed instead.
    PsAssert(message->FreeAfterDispatch, "TpsMessageQueue.Push: a query is posted by reference");
    Last = message.get();
    // The raw pointer is read before the ownership moves: the members of a braced list are
    // evaluated from left to right.
    Entries.push_back({message.get(), std::move(message)});
}

void TpsMessageQueue::PushBorrowed(TpsMessage& message) {
    Last = &message;
    // An entry without an owner is only a reference. The caller must keep the message alive until
    // it has been dispatched or the queue is cleared.
    Entries.push_back({&message, nullptr});
}

TpsMessage* TpsMessageQueue::Pop(std::unique_ptr<TpsMessage>& owned) {
    // The queue must not be empty. The entry leaves the queue before its message is handled, so a
    // handler can post or process further messages.
    TEntry e = std::move(Entries.front());
    Entries.pop_front();
    // Last must not point to a message that has left the queue, since that message may soon be
    // freed.
    if (e.Message == Last) Last = nullptr;
    // Ownership passes to the caller, which keeps the message alive during dispatch. For a
    // borrowed message it is null.
    owned = std::move(e.Owned);
    return e.Message;
}

void TpsMessageQueue::Clear() {
    // Owned messages are freed with their entries, while borrowed ones stay with their callers.
    Entries.clear();
    Last = nullptr;
}

// ---- hint areas

TpsHintTriggerArea::TpsHintTriggerArea(TpsWindow* node, std::string text,
                                       std::unique_ptr<TpsHintSettings> settings)
    : NodeWindow(node), HintText(std::move(text)), OwnSettings(std::move(settings)) {
    PsAssert(OwnSettings != nullptr, "TpsHintTriggerArea.Create: no settings");
    PsAssert(NodeWindow != nullptr, "TpsHintTriggerArea.Create: no node");
}

// ---- windows

TpsWindow::TpsWindow(TpsWindow* parent) : ParentWindow(parent) {
    if (!parent) return;
    // The manager is taken from the root at this moment, so the tree should be attached before
    // children are built. The constructor does not enter the window among the parent's children;
    // AddChild does that.
    Mgr = parent->Root()->Mgr;
    if (Mgr) {
        Id = Mgr->NextWindowId();
        Mgr->RegisterWindow(Id);
    }
}

TpsWindow::~TpsWindow() {
    // Teardown runs while the manager and the parent chain are still usable: hints, capture and
    // focus go first, then floats, then children, and the manager forgets the window last.
    if (Mgr) Mgr->ClearMouseWindow(this);
    HideHint();
    HintAreas.clear();
    Deferred.clear();
    if (Mgr) {
        Mgr->ReleaseMouseCapture(this);
        Mgr->ClearFocusedNode(this);
    }
    // A root drops all floats of the tree. Another window drops only the floats it owns, which are
    // stored in the root, so the parent chain must still be intact here.
    if (IsRoot())
        RemoveFloatingWindowsOf(nullptr);
    else if (TpsWindow* root = Root(); root != this && !root->Floating.empty())
        root->RemoveFloatingWindowsOf(this);
    // Children die last to first, and each is out of the list before its destructor runs, so code
    // called from there does not meet a half-destroyed sibling.
    while (!Kids.empty()) {
        std::unique_ptr<TpsWindow> last = std::move(Kids.back());
        Kids.pop_back();
    }
    if (Mgr) Mgr->ForgetWindow(this);
}

std::unique_ptr<TpsHintWindow> TpsWindow::CreateHintWindow(const TpsPoint&, TpsHintTriggerArea&,
                                                           const std::string&) {
    // The base window shows no hint. HandleMessage accepts the null result and simply keeps none.
    return nullptr;
}

void TpsWindow::AttachToManager(TpsWindowManager* manager) {
    // Only the root itself is registered here. Descendants take the manager from it in their own
    // constructors.
    PsAssert(IsRoot(), "TpsWindow.AttachToManager: not a root");
    Mgr = manager;
    Id = manager->NextWindowId();
    manager->RegisterWindow(Id);
}

TpsWindow& TpsWindow::AddChild(std::unique_ptr<TpsWindow> child) {
    PsAssert(child != nullptr, "TpsWindow.AddChild: no child");
    // The reference is taken before the move, because child is null afterwards. The parent link is
    // not set here, so the child must have been built with this window as its parent.
    TpsWindow& c = *child;
    Kids.push_back(std::move(child));
    ++KidsVersion;
    // Only floats directly under the root are listed, and the flag is read just once, so it must
    // be set before the child is added.
    if (IsRoot() && c.Flags.GetFlag(wfFloating)) Floating.push_back(&c);
    return c;
}

std::unique_ptr<TpsWindow> TpsWindow::RemoveChild(TpsWindow* child) {
    // The child is matched by address alone and never dereferenced, so even a pointer to an
    // already freed window is only reported as not found.
    auto it = std::find_if(Kids.begin(), Kids.end(), [child](const auto& k) { return k.get() == child; });
    if (it == Kids.end()) return nullptr;
    std::unique_ptr<TpsWindow> out = std::move(*it);
    Kids.erase(it);
    ++KidsVersion;
    Floating.erase(std::remove(Floating.begin(), Floating.end(), child), Floating.end());
    // The caller becomes the owner, and ignoring the result destroys the window. Its parent link
    // is left as it was.
    return out;
}

std::vector<std::unique_ptr<TpsWindow>> TpsWindow::TakeChildrenFrom(int index) {
    std::vector<std::unique_ptr<TpsWindow>> taken;
    // The index is clamped: a negative one takes all children, and one past the end takes none.
    const auto from = Kids.begin() + std::clamp(index, 0, ChildCount());
    std::move(from, Kids.end(), std::back_inserter(taken));
    // The moved-out slots are null and must go. The list of floats is left alone, which suits a
    // later PutChildrenBack.
    Kids.erase(from, Kids.end());
    ++KidsVersion;
    return taken;
}

void TpsWindow::PutChildrenBack(std::vector<std::unique_ptr<TpsWindow>> children) {
    // The children are appended in their order. They regain their old indexes only if the list
    // still ends where TakeChildrenFrom cut it.
    for (auto& child : children)
        Kids.push_back(std::move(child));
    ++KidsVersion;
}

void TpsWindow::RemoveFloatingWindowsOf(TpsWindow* owner) {
    PsAssert(IsRoot(), "TpsWindow.RemoveFloatingWindowsOf: not the root");
    // The floats are collected first because RemoveChild edits the Floating list. A null owner
    // selects all of them.
    std::vector<TpsWindow*> doomed;
    for (TpsWindow* f : Floating)
        if (!owner || f->Owner == owner) doomed.push_back(f);
    // Destroying one float can also remove floats that it owns. Such a later entry is no longer
    // found by RemoveChild, which then does nothing.
    for (TpsWindow* f : doomed)
        RemoveChild(f); // the handed-back pointer frees it
}

int TpsWindow::IndexOfChild(const TpsWindow* child) const {
    for (size_t i = 0; i < Kids.size(); ++i)
        if (Kids[i].get() == child) return static_cast<int>(i);
    return -1;
}

void TpsWindow::SetBounds(int left, int top, int width, int height) {
    L = left;
    T = top;
    W = width;
    H = height;
}

void TpsWindow::SetBoundsRect(const TpsRect& r) {
    SetBounds(r.Left, r.Top, RectWidth(r), RectHeight(r));
}

void TpsWindow::SetPos(int left, int top) {
    L = left;
    T = top;
}

void TpsWindow::SetSize(int width, int height) {
    // A value of -1 leaves that dimension unchanged, so SetSize(-1, 40) changes only the height.
    if (width != -1) W = width;
    if (height != -1) H = height;
}

void TpsWindow::GrowHeight(int height) {
    H = std::max(H, height);
}

int TpsWindow::AbsoluteLeft() const {
    int x = 0;
    // Positions are relative to the parent, so the sum over the chain, the root's own offset
    // included, gives the absolute position.
    for (const TpsWindow* w = this; w; w = w->ParentWindow)
        x += w->L;
    return x;
}

int TpsWindow::AbsoluteTop() const {
    int y = 0;
    for (const TpsWindow* w = this; w; w = w->ParentWindow)
        y += w->T;
    return y;
}

TpsPoint TpsWindow::GetDocumentPos() const {
    const TpsWindow* root = this;
    while (root->ParentWindow)
        root = root->ParentWindow;
    // Taking off the root's offset makes the result independent of where the root stands. A window
    // at 30 in a root placed at -200 has absolute -170 and document position 30.
    return {AbsoluteLeft() - root->L, AbsoluteTop() - root->T};
}

TpsRect TpsWindow::GetDocumentRect() const {
    const TpsPoint p = GetDocumentPos();
    // Right and bottom are inclusive, hence the -1: a window at 5 with width 10 covers 5 to 14.
    return {p.X, p.Y, p.X + W - 1, p.Y + H - 1};
}

TpsPoint TpsWindow::ToAbsolutePoint(const TpsPoint& p) const {
    return {p.X + AbsoluteLeft(), p.Y + AbsoluteTop()};
}

TpsPoint TpsWindow::ToWindowPoint(const TpsPoint& absolute) const {
    return {absolute.X - AbsoluteLeft(), absolute.Y - AbsoluteTop()};
}

TpsPoint TpsWindow::ToCanvasPoint(const TpsPoint& p, const TpsAbstractCanvas& canvas) const {
    const TpsRect view = canvas.ViewRect();
    // The point goes from window to absolute coordinates and then relative to the view's corner:
    // 10 in a window at 300, with the view at 250, gives 60.
    return {p.X + AbsoluteLeft() - view.Left, p.Y + AbsoluteTop() - view.Top};
}

int TpsWindow::DocumentXToLocal(int x) const {
    return x - GetDocumentPos().X;
}

bool TpsWindow::IsOnCanvas(const TpsAbstractCanvas& canvas) const {
    return canvas.IsVisible(AbsoluteLeft(), AbsoluteTop(), AbsoluteRight(), AbsoluteBottom());
}

bool TpsWindow::IntersectsRect(const TpsRect& absolute) const {
    return RectsIntersect(GetAbsoluteRect(), absolute);
}

bool TpsWindow::OverlapsWindow(const TpsWindow& sibling) const {
    return RectsIntersect(GetAbsoluteRect(), sibling.GetAbsoluteRect());
}

TpsWindow* TpsWindow::Root() {
    TpsWindow* w = this;
    while (w->ParentWindow)
        w = w->ParentWindow;
    return w;
}

int TpsWindow::Depth() const {
    int d = 0;
    for (const TpsWindow* w = ParentWindow; w; w = w->ParentWindow)
        ++d;
    return d;
}

TpsWindow* TpsWindow::PreviousSibling() const {
    if (!ParentWindow) return nullptr;
    const int i = ParentWindow->IndexOfChild(this);
    // The first child and a window not yet in its parent's list, whose index is -1, both have no
    // previous sibling.
    return i > 0 ? ParentWindow->Child(i - 1) : nullptr;
}

TpsWindow* TpsWindow::NextSibling() const {
    if (!ParentWindow) return nullptr;
    const int i = ParentWindow->IndexOfChild(this);
    return i >= 0 && i + 1 < ParentWindow->ChildCount() ? ParentWindow->Child(i + 1) : nullptr;
}

bool TpsWindow::IsAncestorOf(const TpsWindow* other) const {
    // The search starts at the parent, so a window is not its own ancestor. A null argument gives
    // false.
    for (const TpsWindow* w = other ? other->ParentWindow : nullptr; w; w = w->ParentWindow)
        if (w == this) return true;
    return false;
}

bool TpsWindow::IsSelfOrAncestorOf(const TpsWindow* other) const {
    PsAssert(other != nullptr, "TpsWindow.IsSelfOrAncestorOf: no window");
    return other == this || IsAncestorOf(other);
}

TpsWindow* TpsWindow::CommonAncestorChildren(TpsWindow* a, TpsWindow* b, TpsWindow*& childA,
                                             TpsWindow*& childB) {
    childA = childB = nullptr;
    std::vector<TpsWindow*> pathA, pathB; // from the root down
    for (TpsWindow* w = a; w; w = w->ParentWindow)
        pathA.insert(pathA.begin(), w);
    for (TpsWindow* w = b; w; w = w->ParentWindow)
        pathB.insert(pathB.begin(), w);
    size_t i = 0;
    // Both paths start at the root, so the last equal entry is the nearest common ancestor. For
    // root/A/x and root/B that is the root, with A and B as the children.
    while (i < pathA.size() && i < pathB.size() && pathA[i] == pathB[i])
        ++i;
    // Nothing in common means different trees. If a is an ancestor of b, its path ends first and
    // childA stays null; for a equal to b both children stay null.
    if (i == 0) return nullptr;
    if (i < pathA.size()) childA = pathA[i];
    if (i < pathB.size()) childB = pathB[i];
    return pathA[i - 1];
}

TpsWindow* TpsWindow::FirstInDocumentOrder(TpsWindow* a, TpsWindow* b) {
    // The root counts as the last window here, although any other ancestor counts as coming before
    // its descendants. These tests must therefore precede the general comparison.
    if (a->IsRoot()) return b;
    if (b->IsRoot()) return a;
    TpsWindow *ca, *cb;
    TpsWindow* common = CommonAncestorChildren(a, b, ca, cb);
    if (!common || !ca) return a; // a is b or an ancestor of b
    if (!cb) return b;
    return common->IndexOfChild(ca) <= common->IndexOfChild(cb) ? a : b;
}

TpsWindow* TpsWindow::LastChild(bool skipFloating) const {
    for (auto it = Kids.rbegin(); it != Kids.rend(); ++it) {
        TpsWindow* c = it->get();
        // A child still being laid out is passed over, so the result is the last child that is
        // already finished.
        if (c->Flags.GetFlag(wfBeingLaidOut)) continue;
        if (skipFloating && c->Flags.GetFlag(wfFloating)) continue;
        return c;
    }
    return nullptr;
}

TpsWindow* TpsWindow::LastFlowChild(bool includeFloating) {
    TpsWindow* best = nullptr;
    int bestBottom = 0;
    for (const auto& k : Kids) {
        if (k->Flags.GetFlag(wfFloating) || k->Flags.GetFlag(wfBeingLaidOut)) continue;
        const int bottom = k->T + k->H - 1;
        // Bottoms decide, not the order of children: in a row of cells the tallest wins. On a tie
        // the later child is taken.
        if (!best || bottom >= bestBottom) {
            best = k.get();
            bestBottom = bottom;
        }
    }
    if (includeFloating || IsRoot()) {
        TpsWindow* root = Root();
        const int myTop = AbsoluteTop();
        for (TpsWindow* f : root->Floating) {
            // Floats are stored in the root, so only those whose owner lies in this subtree belong
            // to this window.
            if (!f->Owner || !IsSelfOrAncestorOf(f->Owner)) continue;
            // The absolute bottom is brought into this window's coordinates to compare with the
            // flow children. A float must reach strictly lower to win.
            const int bottom = f->AbsoluteBottom() - myTop;
            if (!best || bottom > bestBottom) {
                best = f;
                bestBottom = bottom;
            }
        }
    }
    return best;
}

TpsWindow* TpsWindow::HitTest(int x, int y, bool includeFloating) {
    // The point is in the parent's coordinates and the box is half-open: with L 10 and W 5, x may
    // be 10 to 14. A child sticking out of its parent is not found there.
    if (x < L || x >= L + W || y < T || y >= T + H) return nullptr;
    const int lx = x - L, ly = y - T;
    // The root's floats are tried before its children, so a float covering normal content takes
    // the hit.
    if (includeFloating && IsRoot())
        for (TpsWindow* f : Floating)
            if (TpsWindow* hit = f->HitTest(lx, ly, true)) return hit;
    for (const auto& k : Kids) {
        if (!includeFloating && k->Flags.GetFlag(wfFloating)) continue;
        // The deeper levels are always searched with floats included. Passing false filters only
        // the direct children of the window first asked.
        if (TpsWindow* hit = k->HitTest(lx, ly, true)) return hit;
    }
    return this;
}

// ---- walks

bool TpsWindow::InRange(int x, int rangeFrom, int rangeTo) const {
    const int left = AbsoluteLeft(), right = AbsoluteRight();
    // A range whose end lies before its start, such as 0 to -1, means no limit. Likewise, x of -1
    // accepts any position.
    if (rangeTo >= rangeFrom && !RangesOverlap(left, right, rangeFrom, rangeTo)) return false;
    return x == -1 || (x >= left && x <= right);
}

bool TpsWindow::Deliver(TpsMessage& m, int x, int rangeFrom, int rangeTo) {
    if (InRange(x, rangeFrom, rangeTo)) HandleMessage(m);
    // The state is returned even when the window was filtered out, so the callers can use the
    // result as their signal to stop.
    return m.WasHandled();
}

// A subtree forward: its children's subtrees in order, then the window itself.
bool TpsWindow::VisitForward(TpsMessage& m, int x, int rangeFrom, int rangeTo) {
    // The size is read again on each pass, because a handler may add or remove children during the
    // walk.
    for (size_t i = 0; i < Kids.size(); ++i)
        if (Kids[i]->VisitForward(m, x, rangeFrom, rangeTo)) return true;
    return Deliver(m, x, rangeFrom, rangeTo);
}

bool TpsWindow::VisitBackward(TpsMessage& m, int x, int rangeFrom, int rangeTo) {
    // Children run last to first, but the window still comes after them. The order is therefore
    // not the exact reverse of VisitForward.
    for (size_t i = Kids.size(); i-- > 0;)
        if (Kids[i]->VisitBackward(m, x, rangeFrom, rangeTo)) return true;
    return Deliver(m, x, rangeFrom, rangeTo);
}

void TpsWindow::WalkForward(TpsMessage& m, bool skipOwnSubtree, int x, int rangeFrom, int rangeTo) {
    if (m.WasHandled()) return;
    if (!skipOwnSubtree)
        for (size_t i = 0; i < Kids.size(); ++i)
            if (Kids[i]->VisitForward(m, x, rangeFrom, rangeTo)) return;
    // For a root with A(a1, a2) and B, a walk from a1 visits a2, A, B and then the root. The
    // starting window itself gets nothing, which also holds for a walk started at the root.
    for (TpsWindow* w = this; w->ParentWindow; w = w->ParentWindow) {
        TpsWindow* parent = w->ParentWindow;
        for (int i = parent->IndexOfChild(w) + 1; i < parent->ChildCount(); ++i)
            if (parent->Child(i)->VisitForward(m, x, rangeFrom, rangeTo)) return;
        if (parent->Deliver(m, x, rangeFrom, rangeTo)) return;
    }
}

void TpsWindow::WalkBackward(TpsMessage& m, bool skipOwnSubtree, int x, int rangeFrom, int rangeTo) {
    if (m.WasHandled()) return;
    if (!skipOwnSubtree)
        for (size_t i = Kids.size(); i-- > 0;)
            if (Kids[i]->VisitBackward(m, x, rangeFrom, rangeTo)) return;
    // This mirrors WalkForward with the earlier siblings: started at B, it visits the subtree of A
    // from its end, then A, then the root.
    for (TpsWindow* w = this; w->ParentWindow; w = w->ParentWindow) {
        TpsWindow* parent = w->ParentWindow;
        for (int i = parent->IndexOfChild(w) - 1; i >= 0; --i)
            if (parent->Child(i)->VisitBackward(m, x, rangeFrom, rangeTo)) return;
        if (parent->Deliver(m, x, rangeFrom, rangeTo)) return;
    }
}

namespace {

// The tries of a ranged send: range and x, then dropping x, then the range, then both.
template <class TWalk> void TryInRange(TpsMessage& m, int rangeFrom, int rangeTo, int x, TWalk walk) {
    // With x 50 and range 100 to 200 the tries are both limits, range only, x only, and none.
    // Windows that did not handle the message may get it again in a later try.
    const bool hasRange = rangeTo >= rangeFrom;
    walk(x, rangeFrom, rangeTo);
    if (!m.WasHandled() && x != -1) walk(-1, rangeFrom, rangeTo);
    if (!m.WasHandled() && hasRange && x != -1) walk(x, 0, -1);
    if (!m.WasHandled() && hasRange) walk(-1, 0, -1);
}

} // namespace

void TpsWindow::SendForwardInRange(TpsMessage& m, int rangeFrom, int rangeTo, int x, bool skip) {
    TryInRange(m, rangeFrom, rangeTo, x,
               [&](int tx, int from, int to) { WalkForward(m, skip, tx, from, to); });
}

void TpsWindow::SendBackwardInRange(TpsMessage& m, int rangeFrom, int rangeTo, int x, bool skip) {
    TryInRange(m, rangeFrom, rangeTo, x,
               [&](int tx, int from, int to) { WalkBackward(m, skip, tx, from, to); });
}

void TpsWindow::SendForward(TpsMessage& m, int x, bool skip) {
    // The range 0 to -1 is empty, so at most two walks remain: one with x and one without it.
    SendForwardInRange(m, 0, -1, x, skip);
}

void TpsWindow::SendBackward(TpsMessage& m, int x, bool skip) {
    SendBackwardInRange(m, 0, -1, x, skip);
}

void TpsWindow::SendToTree(TpsMessage& m, bool skipSelf) {
    if (m.WasHandled()) return;
    // The window comes before its children here, the opposite of the forward and backward walks.
    if (!skipSelf) {
        HandleMessage(m);
        if (m.WasHandled()) return;
    }
    for (size_t i = 0; i < Kids.size() && !m.WasHandled(); ++i)
        Kids[i]->SendToTree(m, false);
}

void TpsWindow::SendUpward(TpsMessage* m, TpsWindow* start) {
    PsAssert(m != nullptr, "TpsWindow.SendUpward: no message");
    PsAssert(start != nullptr, "TpsWindow.SendUpward: no start window");
    // The start window is asked first, then each ancestor up to the root until one handles the
    // message.
    for (TpsWindow* w = start; w && !m->WasHandled(); w = w->ParentWindow)
        w->HandleMessage(*m);
}

void TpsWindow::BroadcastToChildren(TpsMessage& m) {
    for (size_t i = 0; i < Kids.size(); ++i) {
        Kids[i]->HandleMessage(m);
        // Without the reset, a child that handles the message would keep it from its later
        // siblings. Only direct children are reached.
        m.ResetHandled();
    }
}

void TpsWindow::DeferMessage(TpsMessage& m, bool markHandled) {
    // The clone must be taken before the mark below; otherwise the stored copy would count as
    // handled and be ignored when it is reposted.
    Deferred.push_back(m.Clone());
    if (markHandled) m.MarkHandled(this);
}

void TpsWindow::RepostDeferred(TpsWindow* newTarget, bool process) {
    PsAssert(newTarget != nullptr, "TpsWindow.RepostDeferred: no target");
    PsAssert(Mgr != nullptr, "TpsWindow.RepostDeferred: no manager");
    // The list is moved out first, so messages deferred again during processing land in a fresh
    // list and wait for the next repost.
    std::vector<std::unique_ptr<TpsMessage>> clones = std::move(Deferred);
    Deferred.clear();
    for (auto& clone : clones) {
        clone->Target = newTarget;
        // A clone of a borrowed query carries a false flag, and the queue refuses to own such a
        // message. The clone is owned, so the flag is set.
        clone->FreeAfterDispatch = true;
        Mgr->Post(std::move(clone));
    }
    if (process) Mgr->ProcessMessages();
}

// ---- hints

void TpsWindow::AddHintArea(std::unique_ptr<TpsHintTriggerArea> area) {
    PsAssert(area != nullptr, "TpsWindow.AddHintArea: no area");
    HintAreas.push_back(std::move(area));
}

TpsHintTriggerArea* TpsWindow::HintAreaAt(const TpsPoint& p) const {
    // Where areas overlap, the one added first wins. The point is in this window's coordinates.
    for (const auto& a : HintAreas)
        if (a->Contains(p)) return a.get();
    return nullptr;
}

void TpsWindow::HideHint() {
    // The timer is shared by all windows of the manager, so it is stopped only when it runs for
    // this one.
    if (Mgr && Mgr->IsHintTimerWindow(this)) Mgr->StopHintTimer();
    Hint.reset();
}

void TpsWindow::HandleMessage(TpsMessage& m) {
    // The base handling never marks a message as handled, so hint processing does not end a walk.
    if (m.WasHandled()) return;
    if (m.Kind == mkMouse && m.Code == pscMouseMove) {
        LastMousePos = m.GetPosition();
        if (!Mgr || HintAreas.empty() || !IsHitTarget()) return;
        if (TpsHintTriggerArea* area = HintAreaAt(LastMousePos)) {
            // Registering as the mouse window lets DispatchMouse send a leave message later, which
            // is what hides the hint.
            Mgr->SetMouseWindow(this);
            // Each move restarts the wait, so the hint appears only after the mouse has rested for
            // the whole interval.
            if (Mgr->IsHintTimerWindow(this))
                Mgr->RestartHintTimer(Mgr->HintTimerObject()->Interval());
            else
                Mgr->StartHintTimer(this, area->Settings().Pause);
            CurrentArea = area;
        } else {
            HideHint();
        }
    } else if (m.Kind == mkMouse && m.Code == pscMouseLeave) {
        HideHint();
    } else if (m.Kind == mkInternal && m.Code == pscHintTimer) {
        // A hint shown for another area has to go before the new one is made. A hint for the same
        // area is left standing by the next line.
        if (Hint && Hint->Area != CurrentArea) HideHint();
        if (Hint || !CurrentArea) return;
        Hint = CreateHintWindow(ToAbsolutePoint(LastMousePos), *CurrentArea, CurrentArea->Text());
    }
}

void TpsWindow::Paint(TpsAbstractCanvas& canvas, bool paintChildren) {
    if (!paintChildren) return;
    // Only children that touch the visible part are painted, in list order, so later children draw
    // over earlier ones.
    for (size_t i = 0; i < Kids.size(); ++i)
        if (Kids[i]->IsOnCanvas(canvas)) Kids[i]->Paint(canvas, true);
}

// ---- manager

TpsWindowManager::TpsWindowManager(TpsScrollCanvas* canvas) : ScrollCanvas(canvas) {}

TpsWindowManager::~TpsWindowManager() {
    // The timer goes first because its callback uses this object. The root is then freed
    // explicitly while the other members still exist, since window destructors call back into the
    // manager.
    StopHintTimer();
    RetiredTimer.reset();
    RootWindow.reset();
}

void TpsWindowManager::SetRootWindow(std::unique_ptr<TpsWindow> root) {
    // The old tree is destroyed before the new one is installed, so its destructors clear only
    // their own traces in the manager.
    RootWindow.reset();
    RootWindow = std::move(root);
    if (RootWindow) RootWindow->AttachToManager(this);
}

int TpsWindowManager::NextWindowId() {
    return ++LastId;
}

void TpsWindowManager::ForgetWindow(TpsWindow* w) {
    // Called at the end of each managed window's destructor. Any further pointer to a window kept
    // by the manager needs to be cleared here too, or it would dangle.
    WindowIds.Remove(w->WindowId());
    if (PreviousFocused == w) PreviousFocused = nullptr;
    if (Focused == w) Focused = nullptr;
    if (Capture == w) Capture = nullptr;
    if (MouseWin == w) MouseWin = nullptr;
    if (HintTimerWindow == w) StopHintTimer();
    RemoveInvalid(w);
    // A catch area never outlives its node.
    RemoveCatchAreas(w, -1);
}

TpsMessage& TpsWindowManager::Post(std::unique_ptr<TpsMessage> message) {
    // The reference is taken before the message moves into the queue. It stays usable only until
    // the message is dispatched and freed.
    TpsMessage& m = *message;
    Queue.Push(std::move(message));
    return m;
}

void TpsWindowManager::PostQuery(TpsMessage& message) {
    // The answer is read from the caller's own message after processing, so that message must stay
    // alive until then.
    Queue.PushBorrowed(message);
}

void TpsWindowManager::ProcessMessages() {
    // Messages posted by handlers are taken in the same loop. A nested call empties the queue
    // itself, and the outer loop then finds nothing left.
    while (!Queue.Empty()) {
        // Declared inside the loop so that an owned message is freed right after its own dispatch.
        std::unique_ptr<TpsMessage> owned;
        TpsMessage* m = Queue.Pop(owned);
        Dispatch(*m);
    }
    RepaintInvalid();
}

void TpsWindowManager::PostAndProcess(std::unique_ptr<TpsMessage> message) {
    Post(std::move(message));
    ProcessMessages();
}

bool TpsWindowManager::PostToFocused(std::unique_ptr<TpsMessage> message) {
    // With no focused window the message is not sent and is freed on return.
    if (!Focused) return false;
    message->Target = Focused;
    PostAndProcess(std::move(message));
    return true;
}

void TpsWindowManager::SendToAll(TpsMessage& message) {
    if (RootWindow) RootWindow->SendToTree(message, false);
}

TpsWindow* TpsWindowManager::DeliverAtPoint(TpsMessage& message, const TpsPoint& p) {
    if (!RootWindow) return nullptr;
    // The message climbs from the hit window to the root until it is handled. Capture and catch
    // areas are not consulted, and the message's position is not converted.
    for (TpsWindow* w = RootWindow->HitTest(p.X, p.Y, false); w; w = w->Parent()) {
        w->HandleMessage(message);
        if (message.WasHandled()) return w;
    }
    return nullptr;
}

void TpsWindowManager::Dispatch(TpsMessage& m) {
    // A timer stopped during its own tick is parked in RetiredTimer. Outside a tick its callback
    // has returned, so it can be freed.
    if (!InHintTick) RetiredTimer.reset();
    // The order of the tests sets the priority: the root flag, an explicit target, focus for keys,
    // hit test for the mouse, and the root for the rest. Keys without a focused window also go to
    // the root.
    if (m.ToRoot) {
        PsAssert(RootWindow != nullptr, "TpsWindowManager.Dispatch: no root");
        Deliver(m, RootWindow.get());
    } else if (m.Target) {
        Deliver(m, m.Target);
    } else if (m.Kind == mkKey) {
        if (Focused)
            Deliver(m, Focused);
        else if (RootWindow)
            Deliver(m, RootWindow.get());
    } else if (m.Kind == mkMouse) {
        DispatchMouse(m);
    } else if (RootWindow) {
        Deliver(m, RootWindow.get());
    }
}

void TpsWindowManager::DispatchMouse(TpsMessage& m) {
    int index = -1;
    TpsWindow* w = HitTest(m.GetPosition(), index);
    if (!w) return;
    if (MouseWin && MouseWin != w) {
        TpsWindow* previous = MouseWin;
        TpsMessage leave(mkMouse, pscMouseLeave, previous);
        // The old mouse window is cleared before the leave message goes out, so its handler
        // already finds the manager without one.
        MouseWin = nullptr;
        Deliver(leave, previous);
    }
    // The position is changed in place to window coordinates: a click at 120,80 on a window at
    // 100,50 arrives as 20,30.
    m.SetPosition(m.X - w->AbsoluteLeft(), m.Y - w->AbsoluteTop());
    // The index of the catch area that was hit, or -1 when the window was found by capture or
    // through the tree.
    m.IntArg = index;
    Deliver(m, w);
}

TpsWindow* TpsWindowManager::HitTest(const TpsPoint& p, int& catchIndex) {
    catchIndex = -1;
    if (!RootWindow) return nullptr;
    // Capture comes before everything else, so during a drag the window gets the mouse wherever it
    // is. Catch areas in turn come before the tree.
    if (Capture) return Capture;
    if (TpsWindow* node = CatchAreaAt(p, catchIndex)) return node;
    return RootWindow->HitTest(p.X, p.Y, true);
}

TpsWindow* TpsWindowManager::WindowAt(const TpsPoint& p) {
    int index;
    return HitTest(p, index);
}

void TpsWindowManager::SetFocusedNode(TpsWindow* node, bool notifyPrevious) {
    PreviousFocused = Focused;
    // The new focus is in place before the old window is told, so its handler already sees the new
    // state. The notice also processes whatever else is queued.
    Focused = node;
    if (notifyPrevious && PreviousFocused) NotifyPreviousFocus();
}

void TpsWindowManager::NotifyPreviousFocus() {
    if (PreviousFocused) PostAndProcess(TpsMessage::Create(mkInternal, pscLostFocus, PreviousFocused));
}

void TpsWindowManager::ClearFocusedNode(const TpsWindow* node) {
    // A null node clears the focus unconditionally; any other clears it only if it is the holder.
    // No lost-focus message is sent.
    if (!node || node == Focused) Focused = nullptr;
}

void TpsWindowManager::ReleaseMouseCapture(const TpsWindow* node) {
    if (!node || node == Capture) Capture = nullptr;
}

void TpsWindowManager::SetMouseWindow(TpsWindow* window) {
    // An existing mouse window is kept, because it is still owed its leave message from
    // DispatchMouse.
    if (!MouseWin) MouseWin = window;
}

void TpsWindowManager::ClearMouseWindow(const TpsWindow* window) {
    if (MouseWin == window) MouseWin = nullptr;
}

void TpsWindowManager::AddCatchArea(TpsWindow* node, int index, const TpsRect& rect) {
    PsAssert(index >= 0, "TpsMouseCatchArea.Create: negative index");
    PsAssert(node != nullptr, "TpsMouseCatchArea.Create: no node");
    // Serials only grow, so their order is the order of adding, which CatchAreaAt uses to choose
    // between overlapping areas.
    const uint64_t serial = NextCatchSerial++;
    CatchAreas.emplace(serial, TCatchEntry{{node, index, rect}});
    AreasOfNode[node].push_back(serial);
    // The area is sorted into bands only at the next look-up, using the node's position at that
    // time.
    UnplacedAreas.push_back(serial);
    // Areas added and removed again without a look-up between leave their serials behind.
    if (UnplacedAreas.size() > 2 * CatchAreas.size() + 64)
        UnplacedAreas.erase(std::remove_if(UnplacedAreas.begin(), UnplacedAreas.end(),
                                           [&](uint64_t s) { return !CatchAreas.contains(s); }),
                            UnplacedAreas.end());
}

namespace {

int BandOf(int y, int height) {
    // This rounds down also for negative y, where plain division rounds toward zero. With height
    // 100, 250 gives 2, -1 and -100 give -1, and -101 gives -2.
    return y >= 0 ? y / height : -((-y + height - 1) / height);
}

} // namespace

void TpsWindowManager::UnbandCatchArea(uint64_t serial, const TCatchEntry& entry) {
    if (!entry.Placed) return;
    // The stored top and bottom are used, not the node's present position, so these are exactly
    // the bands the area was entered in.
    for (int b = BandOf(entry.Top, CatchBandHeight); b <= BandOf(entry.Bottom, CatchBandHeight); ++b) {
        const auto band = CatchBands.find(b);
        if (band == CatchBands.end()) continue;
        std::erase(band->second, serial);
        if (band->second.empty()) CatchBands.erase(band);
    }
}

void TpsWindowManager::RemoveCatchAreas(const TpsWindow* node, int index) {
    const auto of = AreasOfNode.find(node);
    if (of == AreasOfNode.end()) return;
    std::erase_if(of->second, [&](uint64_t serial) {
        const auto entry = CatchAreas.find(serial);
        // An index of -1 removes all areas of the node. Serials still waiting in UnplacedAreas are
        // skipped later, when their entry is not found.
        if (index != -1 && entry->second.Area.Index != index) return false;
        UnbandCatchArea(serial, entry->second);
        CatchAreas.erase(entry);
        return true;
    });
    if (of->second.empty()) AreasOfNode.erase(of);
}

std::vector<TpsMouseCatchArea> TpsWindowManager::CatchAreaList() const {
    std::vector<TpsMouseCatchArea> list;
    list.reserve(CatchAreas.size());
    for (const auto& [serial, entry] : CatchAreas)
        list.push_back(entry.Area);
    return list;
}

void TpsWindowManager::NoteBlocksMoved(int dy) {
    // A move does not re-sort any area; it only widens later look-ups. Moves of +30 and -10 leave
    // 30 of slack down and 10 up. Without areas there is nothing to widen for.
    if (CatchAreas.empty()) return;
    (dy > 0 ? CatchSlackDown : CatchSlackUp) += std::abs(dy);
}

void TpsWindowManager::PlaceCatchAreas() {
    // Much slack makes look-ups scan many bands, so past the limit all areas are placed anew at
    // their present positions and the slack starts again from zero.
    if (CatchSlackUp + CatchSlackDown > CatchSlackLimit) {
        CatchBands.clear();
        UnplacedAreas.clear();
        for (auto& [serial, entry] : CatchAreas) {
            entry.Placed = false;
            UnplacedAreas.push_back(serial);
        }
        CatchSlackUp = CatchSlackDown = 0;
    }
    const int rootTop = RootWindow ? RootWindow->AbsoluteTop() : 0;
    for (uint64_t serial : UnplacedAreas) {
        const auto found = CatchAreas.find(serial);
        if (found == CatchAreas.end() || found->second.Placed) continue;
        TCatchEntry& entry = found->second;
        // Tops are stored relative to the root, so moving the root itself makes no band wrong.
        const int top = entry.Area.Node->AbsoluteTop() - rootTop;
        entry.Top = top + entry.Area.Rect.Top;
        // A rectangle whose bottom lies above its top is treated as one line, so the area still
        // gets a band.
        entry.Bottom = top + std::max(entry.Area.Rect.Top, entry.Area.Rect.Bottom);
        entry.Placed = true;
        for (int b = BandOf(entry.Top, CatchBandHeight); b <= BandOf(entry.Bottom, CatchBandHeight); ++b)
            CatchBands[b].push_back(serial);
    }
    UnplacedAreas.clear();
}

TpsWindow* TpsWindowManager::CatchAreaAt(const TpsPoint& p, int& index) {
    index = -1;
    if (CatchAreas.empty()) return nullptr;
    PlaceCatchAreas();
    // An area placed at top may now stand anywhere from top - CatchSlackUp to top + CatchSlackDown.
    const int y = p.Y - (RootWindow ? RootWindow->AbsoluteTop() : 0);
    std::vector<uint64_t> near;
    // With 30 of slack down and 10 up, a point at y 100 can belong to areas placed between 70 and
    // 110.
    for (int b = BandOf(y - CatchSlackDown, CatchBandHeight); b <= BandOf(y + CatchSlackUp, CatchBandHeight);
         ++b)
        if (const auto band = CatchBands.find(b); band != CatchBands.end())
            near.insert(near.end(), band->second.begin(), band->second.end());
    // An area spanning several bands shows up more than once. Sorting makes duplicates adjacent
    // for their removal and puts the oldest area first, so that one wins an overlap.
    std::sort(near.begin(), near.end());
    near.erase(std::unique(near.begin(), near.end()), near.end());
    const TpsWindow* node = nullptr;
    TpsPoint local;
    for (uint64_t serial : near) {
        const TpsMouseCatchArea& a = CatchAreas.at(serial).Area;
        // Successive areas often share a node, so the converted point is reused until the node
        // changes.
        if (a.Node != node) {
            node = a.Node;
            local = node->ToWindowPoint(p);
        }
        // The final test uses the node's present position, so an outdated band can only add
        // candidates, not give a false hit.
        if (PointInRect(local, a.Rect)) {
            index = a.Index;
            return a.Node;
        }
    }
    return nullptr;
}

void TpsWindowManager::InvalidateWindow(TpsWindow* window, bool onlyWhenVisible) {
    if (PaintingBroken || !window) return;
    // A window is queued once, however often it is invalidated before the next repaint.
    if (std::find(Invalid.begin(), Invalid.end(), window) != Invalid.end()) return;
    // A window off the canvas is dropped rather than kept for later, so this option suits only
    // changes that need no paint while out of sight.
    if (onlyWhenVisible && (!ScrollCanvas || !window->IsOnCanvas(*ScrollCanvas))) return;
    Invalid.push_back(window);
}

void TpsWindowManager::RemoveInvalid(const TpsWindow* window) {
    Invalid.erase(std::remove(Invalid.begin(), Invalid.end(), window), Invalid.end());
}

void TpsWindowManager::RepaintInvalid() {
    // While painting is disabled, the invalid windows stay listed and are painted by the first
    // call after it is enabled.
    if (PaintingBroken || !PaintingEnabled) return;
    ++PaintDepth;
    // The guards undo their step on every way out, exceptions included. They run in reverse order,
    // so the canvas is ended before the depth drops.
    struct TDepth {
        int& Depth;
        ~TDepth() { --Depth; }
    } depthGuard{PaintDepth};
    if (Invalid.empty()) return;
    BeginPaintCanvas();
    struct TEnd {
        TpsWindowManager& M;
        ~TEnd() { M.EndPaintCanvas(); }
    } endGuard{*this};
    BeforePaint.Notify(this);
    while (!Invalid.empty()) {
        TpsWindow* w = Invalid.front();
        // The window leaves the list before it paints, so it can invalidate itself or others
        // meanwhile. Those are painted by this same loop.
        Invalid.erase(Invalid.begin());
        w->Paint(*ScrollCanvas, true);
    }
    // Floats are painted last on each repaint, since the windows just painted may have drawn over
    // them.
    if (RootWindow)
        for (TpsWindow* f : RootWindow->FloatingWindows())
            f->Paint(*ScrollCanvas, true);
    AfterPaint.Notify(this);
}

void TpsWindowManager::PaintAll() {
    if (PaintingBroken || !RootWindow) return;
    // This draws on whatever surface the canvas holds now and leaves the list of invalid windows
    // unchanged.
    RootWindow->Paint(*ScrollCanvas, true);
}

void TpsWindowManager::PaintWindow(TpsWindow* window) {
    PsAssert(window != nullptr, "TpsWindowManager.PaintWindow: no window");
    PsAssert(RootWindow != nullptr, "TpsWindowManager.PaintWindow: no root");
    if (PaintingBroken) return;
    window->Paint(*ScrollCanvas, true);
}

void TpsWindowManager::BeginPaintCanvas() {
    if (PaintingBroken) return;
    PsAssert(static_cast<bool>(GetSurface), "TpsWindowManager.BeginPaintCanvas: no get-DC callback");
    bool save = false;
    QImage* surface = GetSurface(save);
    // Only the outermost call remembers the earlier handle. A nested call would otherwise save the
    // surface set here in its place.
    if (CanvasDepth++ == 0) SavedHandle = save ? ScrollCanvas->Handle() : nullptr;
    ScrollCanvas->SetHandle(surface);
}

void TpsWindowManager::EndPaintCanvas() {
    if (PaintingBroken) return;
    PsAssert(static_cast<bool>(ReleaseSurface), "TpsWindowManager.EndPaintCanvas: no release-DC callback");
    ReleaseSurface(ScrollCanvas->Handle());
    // The earlier handle returns only when the outermost pair ends, so each begin needs its
    // matching end.
    if (--CanvasDepth == 0) ScrollCanvas->SetHandle(SavedHandle);
}

TpsRect TpsWindowManager::GetRootRect() const {
    PsAssert(RootWindow != nullptr, "TpsWindowManager.GetRootRect: no root");
    return RootWindow->GetAbsoluteRect();
}

void TpsWindowManager::StartHintTimer(TpsWindow* window, int interval) {
    // There is one hint timer for all windows, so a running one is stopped before another window
    // takes it over.
    StopHintTimer();
    PsAssert(static_cast<bool>(CreateTimer), "TpsWindowManager.StartHintTimer: no create-timer callback");
    HintTimer = CreateTimer();
    HintTimerWindow = window;
    HintTimer->SetInterval(interval);
    HintTimer->SetOnTimer([this] { HintTick(); });
    HintTimer->SetEnabled(true);
}

void TpsWindowManager::RestartHintTimer(int interval) {
    PsAssert(HintTimer && HintTimerWindow, "TpsWindowManager.RestartHintTimer: no hint timer");
    // Switching it off and on begins the wait anew. An interval of 0 keeps the one already set.
    HintTimer->SetEnabled(false);
    if (interval != 0) HintTimer->SetInterval(interval);
    HintTimer->SetEnabled(true);
}

void TpsWindowManager::StopHintTimer() {
    if (HintTimer) HintTimer->SetEnabled(false);
    // A timer stopped from inside its own tick is freed when the tick is over.
    if (InHintTick) {
        RetiredTimer = std::move(HintTimer);
    } else {
        HintTimer.reset();
        RetiredTimer.reset();
    }
    HintTimerWindow = nullptr;
}

void TpsWindowManager::HintTick() {
    if (!HintTimerWindow) return;
    // While this flag is set, StopHintTimer parks the timer instead of freeing it, because the
    // timer's own callback is still running.
    InHintTick = true;
    struct TTickEnd {
        TpsWindowManager& M;
        ~TTickEnd() { M.InHintTick = false; }
    } tickEnd{*this};
    TpsMessage tick(mkInternal, pscHintTimer, HintTimerWindow);
    // The tick is dispatched directly rather than queued, so it does not wait for other messages
    // and triggers no repaint of its own.
    Dispatch(tick);
}

// ---- overlapping floats

void TpsOverlappingWindows::Refresh(TpsWindow& node, bool excludeOwn) {
    Entries.clear();
    TpsWindow* root = node.Root();
    const TpsRect box = node.GetAbsoluteRect();
    for (TpsWindow* f : root->FloatingWindows()) {
        if (!f->IntersectsRect(box)) continue;
        // A float counts only if its owner is the node, one of its ancestors below the root, or a
        // window earlier in the document. Floats of later windows do not affect this node.
        if (!f->Owner || TpsWindow::FirstInDocumentOrder(&node, f->Owner) != f->Owner) continue;
        if (excludeOwn && f->Owner == &node) continue;
        // Entries are relative to the node: a float at 300,40 beside a node at 100,20 is stored at
        // 200,20.
        Entries.push_back(
            {f->AbsoluteLeft() - box.Left, f->AbsoluteTop() - box.Top, f->Width(), f->Height()});
    }
}

// ---- auto-scroll

TpsMouseScrollManager::TpsMouseScrollManager(const TTimerFactory& factory, std::function<int()> editorHeight,
                                             std::function<void(int)> scroll)
    : Timer(factory()), EditorHeight(std::move(editorHeight)), Scroll(std::move(scroll)) {
    Timer->SetInterval(50);
    Timer->SetEnabled(false);
    // The callback keeps a pointer to this object, so the object must stay at its address while
    // the timer can fire.
    Timer->SetOnTimer([this] { Tick(); });
}

void TpsMouseScrollManager::MouseDown(int, uint8_t, int x, int y) {
    LastX = x;
    LastY = y;
}

void TpsMouseScrollManager::MouseUp(int, uint8_t, int x, int y) {
    LastX = x;
    LastY = y;
    // Scrolling stops, and the old delta is passed along so that the stored value does not change.
    Start(false, ScrollDelta);
}

void TpsMouseScrollManager::MouseMove(uint8_t shift, int x, int y) {
    LastX = x;
    LastY = y;
    const int height = EditorHeight ? EditorHeight() : 0;
    // The shift state must be exactly the left button; another button or a modifier key stops the
    // scrolling.
    if (shift == ssLeft && y < 0)
        Start(true, y);
    else if (shift == ssLeft && y >= height)
        Start(true, y - height + 1);
    else
        Start(false, ScrollDelta);
}

void TpsMouseScrollManager::Start(bool enabled, int delta) {
    if (enabled) PsAssert(delta != 0, "TpsMouseScrollManager.Start: zero delta");
    ScrollDelta = delta;
    // The timer is touched only when its state changes, so steady mouse moves do not restart it. A
    // new delta takes effect at the next tick.
    if (Timer->Enabled() != enabled) Timer->SetEnabled(enabled);
}

void TpsMouseScrollManager::Tick() {
    PsAssert(ScrollDelta != 0, "TpsMouseScrollManager.Tick: zero delta");
    if (Enabled && Scroll) Scroll(ScrollDelta);
}

} // namespace vorn
