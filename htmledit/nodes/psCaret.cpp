// The caret model: position relative to the root window, size, and shown only while the control
// is visible, focused and editable.

#include "htmledit/nodes/psCaret.h"

#include "htmledit/nodes/psCanvas.h"
#include "htmledit/nodes/psEditorHost.h"
#include "htmledit/nodes/psWindowManager.h"

namespace vorn {

TpsCaret::TpsCaret(TpsEditorHost& host, bool suppressed)
    : Host(host), Suppressed(suppressed), IsReadOnly(host.ReadOnly()) {}

TpsPoint TpsCaret::RootOrigin() const {
    const TpsWindow* root = Host.Manager().Root();
    return root ? TpsPoint{root->Left(), root->Top()} : TpsPoint{};
}

TpsPoint TpsCaret::CanvasOrigin() const {
    const TpsRect view = Host.Canvas().ViewRect();
    return {view.Left, view.Top};
}

void TpsCaret::SetPosition(int x, int y) {
    const bool wasShown = Shown;
    // Hide runs while Pos and Absolute still hold the old place, so an OnChanged handler can read
    // the old rectangle; a hidden caret just stores the new values and calls nothing.
    if (wasShown) Hide();
    Pos = {x, y};
    const TpsPoint root = RootOrigin();
    Absolute = {x + root.X, y + root.Y};
    if (wasShown) Show();
}

void TpsCaret::SetSize(int width, int height) {
    const bool wasShown = Shown;
    if (wasShown) Hide();
    W = width;
    H = height;
    if (wasShown) Show();
}

void TpsCaret::SetShape(int x, int y, int height, int width) {
    const bool wasShown = Shown;
    if (wasShown) Hide();
    W = width;
    H = height;
    Pos = {x, y};
    const TpsPoint root = RootOrigin();
    Absolute = {x + root.X, y + root.Y};
    if (wasShown) Show();
}

void TpsCaret::RefreshPosition() {
    // The Show inside SetPosition records the current origins, so a second call with nothing moved
    // does nothing. While hidden they stay stale, and Absolute may be recomputed on each call.
    if (RootOrigin() != ShownRootOrigin || CanvasOrigin() != ShownCanvasOrigin) SetPosition(Pos.X, Pos.Y);
}

void TpsCaret::UpdateVisibility(bool show) {
    if (IsReadOnly || Suppressed) return;
    if (Shown && !show)
        Hide();
    else if (!Shown && show && Host.IsVisibleAndFocused())
        Show();
}

void TpsCaret::SetReadOnly(bool value) {
    if (value == IsReadOnly) return;
    if (!value) {
        // Cleared before the call, because UpdateVisibility returns early while IsReadOnly is set.
        IsReadOnly = false;
        UpdateVisibility(true);
    } else {
        // Hidden while IsReadOnly is still false; with the flag set first, the early return would
        // leave the caret shown.
        UpdateVisibility(false);
        IsReadOnly = true;
    }
}

TpsPoint TpsCaret::ClientPosition() const {
    return {Absolute.X - ShownCanvasOrigin.X, Absolute.Y - ShownCanvasOrigin.Y};
}

TpsRect TpsCaret::ClientRect() const {
    const TpsPoint p = ClientPosition();
    // Both bounds are inclusive, hence the -1: at x 10 a width of 2 gives 10 to 11.
    return {p.X, p.Y, p.X + W - 1, p.Y + H - 1};
}

void TpsCaret::Hide() {
    Shown = false;
    Changed();
}

void TpsCaret::Show() {
    // Both origins are stored before Changed, since ClientPosition subtracts ShownCanvasOrigin
    // when a handler asks for the rectangle.
    ShownCanvasOrigin = CanvasOrigin();
    ShownRootOrigin = RootOrigin();
    Shown = true;
    Changed();
}

void TpsCaret::Changed() {
    if (OnChanged) OnChanged();
}

} // namespace vorn
