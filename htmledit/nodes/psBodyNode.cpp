// Placement rules of the body node: the page in the client area, the least document height and
// the placing of floating windows beside each other.

#include "htmledit/nodes/psBodyNode.h"

#include <algorithm>
#include <set>
#include <vector>

#include "htmledit/base/psGlobals.h"
#include "htmledit/chain/psDataChunk.h"
#include "htmledit/css/psStyleSheets.h"
#include "htmledit/nodes/psCanvas.h"
#include "htmledit/nodes/psEditorHost.h"
#include "htmledit/nodes/psNodeFactory.h"
#include "htmledit/nodes/psWindowManager.h"

namespace vorn {

namespace {

// value × 9 / 10 rounded half to even, on the exact quotient.
int NineTenths(int value) {
    // Negative values mirror the positive result, so the rounding is symmetric. On a tie the even
    // quotient wins: 15 gives 135 / 10 = 13 rest 5, and 13 is odd, so 14; 25 gives 22 rest 5 and
    // stays 22.
    if (value < 0) return -NineTenths(-value);
    const long long product = 9LL * value;
    long long quotient = product / 10;
    const long long rest = product % 10;
    if (rest > 5 || (rest == 5 && quotient % 2 != 0)) ++quotient;
    return static_cast<int>(quotient);
}

// Edges are inclusive: a window at left 10 with width 5 covers 10 to 14, so a rectangle ending at
// 9 only touches it, while one ending at 10 overlaps.
bool Overlap(int l1, int t1, int r1, int b1, const TpsWindow& w) {
    const int l2 = w.Left(), t2 = w.Top(), r2 = w.Left() + w.Width() - 1, b2 = w.Top() + w.Height() - 1;
    return l1 <= r2 && l2 <= r1 && t1 <= b2 && t2 <= b1;
}

} // namespace

// In memo style the body fills the client area. Otherwise a page of 800 in a client area of 1000
// by 600 gets left 100, height 540 and top 30; a page wider than the client area gets a negative
// left.
void PlaceBody(TpsWindow& body, bool memoStyle, int documentWidth, int clientWidth, int clientHeight) {
    if (memoStyle) {
        body.SetBounds(0, 0, clientWidth, clientHeight);
        return;
    }
    const int height = NineTenths(clientHeight);
    body.SetBounds((clientWidth - documentWidth) / 2, (clientHeight - height) / 2, documentWidth, height);
}

// Only the left edge is computed again; the top and the size stay, so a page that has grown with
// its content is not moved vertically.
void RecenterBody(TpsWindow& body, bool memoStyle, int clientWidth) {
    PsAssert(!memoStyle, "TpsBodyNode.Recenter: only a page is centred");
    body.SetPos((clientWidth - body.Width()) / 2, body.Top());
}

int MinimumDocumentHeight(bool memoStyle, int clientHeight) {
    return memoStyle ? clientHeight : NineTenths(clientHeight);
}

// Searches a finite set of corners taken from the band and from the edges of the floats already
// placed. Rows are tried from the top down, and in each row a left float goes from left to right,
// a right float from right to left; the first free place wins. minX and maxRight are both
// inclusive.
void PlaceFloat(TpsWindow& root, TpsWindow& window, int minY, int minX, int maxRight, bool leftFloat) {
    std::vector<const TpsWindow*> placed;
    // Floats still waiting for a place have no position that counts yet, and the window itself
    // would block its own search.
    for (const TpsWindow* w : root.FloatingWindows())
        if (w != &window && !w->Flags.GetFlag(wfFloatToPlace)) placed.push_back(w);

    // The sets sort the candidates and drop duplicates; the search below relies on that order to
    // find the topmost place first.
    std::set<int> xs, ys;
    auto addX = [&](int x) {
        if (x >= minX && x <= maxRight) xs.insert(x);
    };
    auto addY = [&](int y) {
        if (y >= minY) ys.insert(y);
    };
    addX(leftFloat ? minX : maxRight);
    addY(minY);
    for (const TpsWindow* w : placed) {
        // With a placed float on columns 0 to 99 and rows 0 to 49 and a band of 0 to 299, a left
        // float 120 wide lands at x 100 (right + 1) in row 0. One 250 wide would end at 349 there,
        // so it drops to row 50 (bottom + 1) at x 0.
        const int right = w->Left() + w->Width() - 1, bottom = w->Top() + w->Height() - 1;
        for (int x : {w->Left() - 1, w->Left(), w->Left() + 1, right - 1, right, right + 1})
            addX(x);
        for (int y : {w->Top(), w->Top() + 1, bottom, bottom + 1})
            addY(y);
    }

    // Tries the position and tells whether the window fits there; the window stays where it was
    // tried last.
    auto fits = [&](int x, int y) {
        // A candidate x is the left edge of a left float but the right edge of a right float: x
        // 299 with width 100 gives left 200.
        const int left = leftFloat ? x : x - window.Width() + 1;
        window.SetPos(left, y);
        const int right = left + window.Width() - 1, bottom = y + window.Height() - 1;
        if (y < minY || left < minX || right > maxRight) return false;
        return std::none_of(placed.begin(), placed.end(),
                            [&](const TpsWindow* w) { return Overlap(left, y, right, bottom, *w); });
    };
    bool found = false;
    for (auto y = ys.begin(); y != ys.end() && !found; ++y) {
        if (leftFloat) {
            for (auto x = xs.begin(); x != xs.end() && !found; ++x)
                found = fits(*x, *y);
        } else {
            for (auto x = xs.rbegin(); x != xs.rend() && !found; ++x)
                found = fits(*x, *y);
        }
    }
    // Cleared even when no candidate fitted; from here on the window is an obstacle for the floats
    // placed after it.
    window.Flags.SetFlag(wfFloatToPlace, false);
}

} // namespace vorn

// ---- TpsBodyNode

namespace vorn {

namespace {

// The address of url("...") in the value, empty without one.
std::string QuotedUrl(const std::string& value) {
    // Takes what stands between the first double quote after url( and the next one; a value
    // without such a pair gives an empty string, which the layout treats as no background graphic.
    const size_t url = value.find("url(");
    if (url == std::string::npos) return {};
    const size_t open = value.find('"', url);
    if (open == std::string::npos) return {};
    const size_t close = value.find('"', open + 1);
    if (close == std::string::npos) return {};
    return value.substr(open + 1, close - open - 1);
}

// Clears the editor's layout flag also when the layout fails.
class TLayoutFlag {
public:
    explicit TLayoutFlag(TpsEditorHost& host) : Host(host) { Host.SetLayoutInProgress(true); }
    ~TLayoutFlag() { Host.SetLayoutInProgress(false); }
    // A copy would clear the flag in its own destructor while the layout is still running.
    TLayoutFlag(const TLayoutFlag&) = delete;
    TLayoutFlag& operator=(const TLayoutFlag&) = delete;

private:
    TpsEditorHost& Host;
};

} // namespace

TpsBodyNode::TpsBodyNode(TpsEditorHost& host, int documentWidth, int clientWidth, int clientHeight)
    : TpsBlockNode(nullptr, &host) {
    PlaceBody(*this, host.MemoStyle(), documentWidth, clientWidth, clientHeight);
    // The style is kept as an index and looked up at each layout; a negative index means the sheet
    // has no body style.
    BodyStyleId = host.StyleSheet().IndexOfName("body");
}

TpsBodyNode::~TpsBodyNode() {
    // The source is set only together with acquiring the graphic, so this release matches exactly
    // one acquire.
    if (!BackgroundSource.empty()) Editor().ReleaseBackgroundGraphic(BackgroundSource);
}

void TpsBodyNode::Recenter(int clientWidth) {
    RecenterBody(*this, Editor().MemoStyle(), clientWidth);
}

void TpsBodyNode::LayoutChunk(TpsDataChunk& chain) {
    TpsDocumentNode::LayoutChunk(chain);
    // Stands on the stack so that the throw at the end of the layout clears the flag too.
    TLayoutFlag layoutFlag(Editor());
    InitStyleStack();
    TpsStyle* body = BodyStyleId >= 0 ? Editor().StyleSheet().GetStyle(BodyStyleId) : nullptr;
    // Once a source is held, later layouts skip this step; acquiring again would leave a graphic
    // that the destructor's single release does not cover.
    if (body && BackgroundSource.empty()) {
        const std::string source = QuotedUrl(body->GetStringAttribute(ciBackgroundImage));
        if (!source.empty()) {
            BackgroundSource = source;
            BackgroundGraphic = Editor().AcquireBackgroundGraphic(source);
        }
    }
    ComputeBoxMetrics(true, true, true);
    // The page is positioned by PlaceBody, so margins must not inset the content. The frame is
    // therefore set from border and padding alone: border 1 and padding 10 on both sides of an 800
    // wide page leave a content width of 778.
    MarginLeft = MarginTop = MarginRight = MarginBottom = 0;
    FrameLeft = BorderLeft + PaddingLeft;
    FrameTop = BorderTop + PaddingTop;
    FrameRight = BorderRight + PaddingRight;
    FrameBottom = BorderBottom + PaddingBottom;
    if (body && body->Attributes.HasAttribute(ciBackgroundColor))
        Color = static_cast<TpsColor>(GetAttributeValue(body->Attributes, ciBackgroundColor));
    CreateChildNodes(chain, *this);
    // The order matters: Realign takes the height from the children, GrowHeight then raises it to
    // the least document height, and the scroll range is updated last, from the final height.
    Realign();
    GrowHeight(Editor().MinimumDocumentHeight());
    Editor().UpdateScrollRange();
    // Cleared before the check below, so a failed layout does not leave the node marked as being
    // laid out. CreateChildNodes takes what it lays out from the chain, and any rest is an error.
    Flags.SetFlag(wfBeingLaidOut, false);
    if (!chain.IsEmpty())
        throw EpsHtmlEditException("TpsBodyNode.LayoutChunk: document could not be layouted!");
}

void TpsBodyNode::RealignAfterChildChange() {
    Realign();
    GrowHeight(Editor().MinimumDocumentHeight());
    Editor().UpdateScrollRange();
}

// Flow children come over the background and borders, and floats are painted last, over the flow.
// Floating children are skipped in the first loop because the second one paints them from the list
// of floating windows.
void TpsBodyNode::Paint(TpsAbstractCanvas& canvas, bool paintChildren) {
    canvas.Brush().Color = ResolveSystemColor(Color);
    PaintBackground(canvas, 0, 0, Width() - 1, Height() - 1);
    canvas.DrawBorders(GetAbsoluteRect(), {}, BorderStyle, Color, BorderColor,
                       {BorderLeft, BorderTop, BorderRight, BorderBottom});
    if (!paintChildren) return;
    for (int i = 0; i < ChildCount(); ++i) {
        TpsWindow* child = Child(i);
        if (!child->Flags.GetFlag(wfFloating) && child->IsOnCanvas(canvas)) child->Paint(canvas, true);
    }
    for (TpsWindow* f : FloatingWindows())
        if (f->IsOnCanvas(canvas)) f->Paint(canvas, true);
}

// The rectangle is relative to the body and inclusive. Without a usable graphic it is filled with
// the body's colour.
void TpsBodyNode::PaintBackground(TpsAbstractCanvas& canvas, int left, int top, int right, int bottom) {
    const int x0 = AbsoluteLeft(), y0 = AbsoluteTop();
    if (!BackgroundGraphic || BackgroundGraphic->isNull()) {
        canvas.Brush().Color = ResolveSystemColor(Color);
        canvas.FillRect(x0 + left, y0 + top, x0 + right, y0 + bottom);
        return;
    }
    canvas.PushClipRect(x0 + left, y0 + top, x0 + right, y0 + bottom);
    const int tw = BackgroundGraphic->width(), th = BackgroundGraphic->height();
    // Tiles are counted from the page's corner, not from the rectangle, so a partial repaint
    // continues the same pattern. With tiles 100 high and top 250, the rows at 0 and 100 are
    // skipped and the one at 200 is the first drawn; the clip cuts off what reaches outside.
    for (int y = y0; y <= y0 + Height() - 1; y += th) {
        if (y + th - 1 < y0 + top || y > y0 + bottom) continue;
        for (int x = x0; x <= x0 + Width() - 1; x += tw) {
            if (x + tw - 1 < x0 + left || x > x0 + right) continue;
            if (canvas.IsVisible(x, y, x + tw - 1, y + th - 1)) canvas.Draw(x, y, *BackgroundGraphic);
        }
    }
    canvas.PopClipRect();
}

// A null limit means the first or last child. Each flow child in the range is walked without
// limits of its own, and the loop ends as soon as the walk is done.
void TpsBodyNode::MarkSelection(TpsSelectionWalk& walk, TpsWindow* fromChild, TpsWindow* toChild) {
    const int from = fromChild ? IndexOfChild(fromChild) : 0;
    const int to = toChild ? IndexOfChild(toChild) : ChildCount() - 1;
    for (int i = std::max(0, from); i <= to && i < ChildCount() && !walk.Done(); ++i)
        if (auto* node = dynamic_cast<TpsDocumentNode*>(Child(i)); node && !node->Flags.GetFlag(wfFloating))
            node->MarkSelection(walk, nullptr, nullptr);
}

void TpsBodyNode::HandleMessage(TpsMessage& m) {
    if (m.Kind == mkMouse && m.Code == pscMouseDown) {
        // The mouse position is relative to the body, while the search for the nearest text takes
        // absolute coordinates. If the text does not handle the copy, the message goes on to
        // TpsBlockNode.
        if (TpsDocumentNode* text = NearestTextNodeTo(AbsoluteLeft() + m.X, AbsoluteTop() + m.Y))
            PassMouseDownTo(*text, m);
        if (m.WasHandled()) return;
    } else if (m.Kind == mkInternal) {
        // Editing cases work on the body's own chain, which is there only while the body is
        // unpacked.
        auto chain = [&]() -> TpsDataChunk& {
            PsAssert(IsUnpacked() && Own != nullptr, "TpsBodyNode.HandleMessage: the body is not unpacked");
            return *Own;
        };
        switch (m.Code) {
        case pscSelectAtLineStart:
        case pscImageDropped:
            SendToTree(m, true);
            return;
        case pscFirstPosition:
        case pscLastPosition: {
            PsAssert(ChildCount() > 0, "TpsBodyNode: the document has no node");
            std::unique_ptr<TpsMessage> copy =
                m.Clone(Child(m.Code == pscFirstPosition ? 0 : ChildCount() - 1));
            // The copy belongs to this scope, so the manager must not free it; the queue is
            // processed at once, while the copy still exists.
            copy->FreeAfterDispatch = false;
            Editor().Manager().PostQuery(*copy);
            Editor().Manager().ProcessMessages();
            m.MarkHandled(this);
            return;
        }
        case pscDeleteImage:
            // Called for its assertion alone, since DeleteImage uses the chain unchecked.
            chain();
            DeleteImage(m.ElementId);
            m.MarkHandled(this);
            return;
        case pscAlignCursorBlock:
        case pscAlignMarkedBlock: {
            TpsDataChunk& c = chain();
            TpsFocusGuard guard(c);
            if (m.Code == pscAlignCursorBlock)
                c.FocusCursorBlock();
            else
                c.FocusMarkedBlock(m.GetParam(1));
            // When the focused part does not start with a block tag, no alignment is set, yet the
            // message still counts as handled.
            if (TpsDataChunk::IsBlockStartTag(c.Head())) SetBlockAlignment(m.Alignment);
            m.MarkHandled(this);
            return;
        }
        default:
            break;
        }
    }
    TpsBlockNode::HandleMessage(m);
}

void TpsBodyNode::DeleteImage(int elementId) {
    TpsDataChunk& c = *Own;
    TpsElement* image = c.FindById(static_cast<uint32_t>(elementId), true);
    // A custom tag directly around the image goes with it, but only when both its start and end
    // are the immediate neighbours. They are unlinked first, while the image still links to them.
    if (TpsDataChunk::IsCustomStartTag(image->Prev) && TpsDataChunk::IsCustomEndTag(image->Next)) {
        c.Unlink(image->Prev, true);
        c.Unlink(image->Next, true);
    }
    c.Unlink(image, true);
}

} // namespace vorn
