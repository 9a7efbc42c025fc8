// Placement rules of the body node: the page in the client area, the least document height and
// the placing of floating windows beside each other.

#include "htmledit/nodes/psBodyNode.h"

#include <algorithm>
#include <set>
#include <vector>

#include "htmledit/base/psGlobals.h"
#include "htmledit/nodes/psWindowManager.h"

namespace vorn {

namespace {

// value × 9 / 10 rounded half to even, on the exact quotient.
int NineTenths(int value) {
    if (value < 0) return -NineTenths(-value);
    const long long product = 9LL * value;
    long long quotient = product / 10;
    const long long rest = product % 10;
    if (rest > 5 || (rest == 5 && quotient % 2 != 0)) ++quotient;
    return static_cast<int>(quotient);
}

bool Overlap(int l1, int t1, int r1, int b1, const TpsWindow& w) {
    const int l2 = w.Left(), t2 = w.Top(), r2 = w.Left() + w.Width() - 1, b2 = w.Top() + w.Height() - 1;
    return l1 <= r2 && l2 <= r1 && t1 <= b2 && t2 <= b1;
}

} // namespace

void PlaceBody(TpsWindow& body, bool memoStyle, int documentWidth, int clientWidth, int clientHeight) {
    if (memoStyle) {
        body.SetBounds(0, 0, clientWidth, clientHeight);
        return;
    }
    const int height = NineTenths(clientHeight);
    body.SetBounds((clientWidth - documentWidth) / 2, (clientHeight - height) / 2, documentWidth, height);
}

void RecenterBody(TpsWindow& body, bool memoStyle, int clientWidth) {
    PsAssert(!memoStyle, "TpsBodyNode.Recenter: only a page is centred");
    body.SetPos((clientWidth - body.Width()) / 2, body.Top());
}

int MinimumDocumentHeight(bool memoStyle, int clientHeight) {
    return memoStyle ? clientHeight : NineTenths(clientHeight);
}

void PlaceFloat(TpsWindow& root, TpsWindow& window, int minY, int minX, int maxRight, bool leftFloat) {
    std::vector<const TpsWindow*> placed;
    for (const TpsWindow* w : root.FloatingWindows())
        if (w != &window && !w->Flags.GetFlag(wfFloatToPlace)) placed.push_back(w);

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
        const int right = w->Left() + w->Width() - 1, bottom = w->Top() + w->Height() - 1;
        for (int x : {w->Left() - 1, w->Left(), w->Left() + 1, right - 1, right, right + 1})
            addX(x);
        for (int y : {w->Top(), w->Top() + 1, bottom, bottom + 1})
            addY(y);
    }

    // Tries the position and tells whether the window fits there; the window stays where it was
    // tried last.
    auto fits = [&](int x, int y) {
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
    window.Flags.SetFlag(wfFloatToPlace, false);
}

} // namespace vorn
