#pragma once
// The caret as a model: where it stands (relative to the root window), its size and whether it is
// shown. The control draws and blinks it from this state; the text node sets its shape.

#include <functional>

#include "htmledit/base/psGeometry.h"

namespace vorn {

class TpsEditorHost;

class TpsCaret {
public:
    // The host must outlive the caret. suppressed: never shown (a designer hosts the control).
    explicit TpsCaret(TpsEditorHost& host, bool suppressed = false);

    // A shown caret moves at once (hidden and shown again at the new place).
    void SetPosition(int x, int y);
    void SetSize(int width, int height);
    void SetShape(int x, int y, int height, int width);
    // Sets the position again when the root window moved or the canvas scrolled since it was shown.
    void RefreshPosition();
    bool IsShown() const { return Shown; }
    // Nothing while read-only or suppressed; shows only when the control is visible and focused.
    void UpdateVisibility(bool show);
    // Turning read-only off shows the caret; turning it on hides it first.
    void SetReadOnly(bool value);
    bool ReadOnly() const { return IsReadOnly; }

    TpsPoint Position() const { return Pos; }
    TpsPoint AbsolutePosition() const { return Absolute; }
    int Width() const { return W; }
    int Height() const { return H; }
    // The absolute position minus the canvas origin of the time it was shown.
    TpsPoint ClientPosition() const;
    // The rectangle the control draws (client coordinates, both bounds included).
    TpsRect ClientRect() const;

    // Called whenever what the control draws changes (shown, hidden, moved, resized).
    std::function<void()> OnChanged;

private:
    TpsPoint RootOrigin() const;
    TpsPoint CanvasOrigin() const;
    void Hide();
    void Show();
    void Changed();

    TpsEditorHost& Host;
    bool Suppressed;
    bool IsReadOnly = false;
    bool Shown = false;
    TpsPoint Pos;
    TpsPoint Absolute;
    int W = 2;
    int H = 15;
    TpsPoint ShownCanvasOrigin;
    TpsPoint ShownRootOrigin;
};

} // namespace vorn
