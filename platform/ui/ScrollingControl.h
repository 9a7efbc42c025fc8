#pragma once
// TScrollingControl: a scrolling window control as a thin QAbstractScrollArea adapter. Events
// come in as the virtual Control* hooks (mouse with client points and the classic shift state,
// the wheel in 120ths of a notch, key and input-method events, focus, resize, scroll-bar moves);
// drawing goes out through a picture of the client area that the subclass paints (ControlPaint)
// and hands over (ControlPicture), which the widget copies to the screen and draws a blinking
// caret over. Tab stays in the control; a key the control does not use goes to the parent.
//
// Every hook runs inside a guard: an exception that escapes it goes to the application's
// exception handler (platform/db/ExceptionHandler.h), never into Qt's event loop.
// GUI thread only.

#include <QAbstractScrollArea>
#include <QImage>
#include <QRect>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <string>

class QKeyEvent;
class QInputMethodEvent;

namespace vorn {

// Shift-state bits of the mouse hooks, the values the editor's messages use.
inline constexpr uint8_t ksShift = 1, ksAlt = 2, ksCtrl = 4, ksLeft = 8, ksRight = 16, ksMiddle = 32,
                         ksDouble = 64;

class TScrollingControl : public QAbstractScrollArea {
public:
    explicit TScrollingControl(QWidget* parent = nullptr);
    ~TScrollingControl() override;

    // ---- drawing out
    QSize ClientSize() const;
    // Copies the rectangle (client coordinates) of the picture to the screen at the next paint
    // event.
    void UpdateRect(const QRect& client);
    // The rows of the rectangle moved by dy in the picture: the screen moves them too, and copies
    // the rows they no longer cover at the next paint event.
    void ScrollRect(const QRect& client, int dy);
    // The whole client area is painted anew (ControlPaint) before the next copy: the classic
    // invalidation of a window.
    void InvalidateAll();
    bool PictureInvalid() const { return NeedsPaint; }
    // Runs ControlPaint now when the picture is invalid (tests and grabs without an event loop).
    void PaintPending();

    // ---- caret (client coordinates); blinks at the platform's cursor flash time while shown
    void SetCaret(const QRect& client, bool shown);
    bool CaretShown() const { return CaretOn; }
    QRect CaretRect() const { return CaretBox; }
    // Whether the caret is drawn at this moment of its blinking.
    bool CaretPhase() const { return CaretOn && BlinkPhase; }

    // ---- pointer: a classic cursor number (platform/ui/Cursors.h); -1 leaves it
    void ShowPointerShape(int16_t cursor);
    int16_t ShownPointerShape() const { return PointerValue; }

    // ---- the vertical bar (the only one). Position and maximum set here do not call
    // ControlScrolled; a move by the user does.
    int BarPosition() const;
    void SetBarPosition(int position);
    int BarMaximum() const;
    // Range 0..maximum, page step the page; enabled or greyed.
    void SetBarRange(int maximum, int page, bool enabled);
    void SetBarVisible(bool visible);
    bool BarVisible() const;

    // A frame around the client area (the classic single border) or none.
    void SetBorder(bool single);

protected:
    // ---- events in
    // Paint the whole client area into the picture (the window's paint message).
    virtual void ControlPaint() {}
    // The picture of the client area (client coordinates) for a paint of the region; parts it
    // does not cover stay white.
    virtual const QImage& ControlPicture(const QRegion& region) const;
    virtual void ControlResized() {}
    // button: 0 left, 1 right, 2 middle; shift: ks* bits (ksDouble for a double click).
    virtual void ControlMouseDown(int /*button*/, uint8_t /*shift*/, const QPoint& /*client*/) {}
    virtual void ControlMouseUp(int /*button*/, uint8_t /*shift*/, const QPoint& /*client*/) {}
    virtual void ControlMouseMove(uint8_t /*shift*/, const QPoint& /*client*/) {}
    virtual void ControlMouseLeave() {}
    // Positive away from the user; 120 per notch (a touchpad gives pixels). True: handled.
    virtual bool ControlMouseWheel(int /*delta*/, uint8_t /*shift*/) { return false; }
    // A key (key-down and the text it types at once): true when the control used it; false
    // passes it to the parent (a dialog's default button takes a Return the control does not want).
    virtual bool ControlKeyPress(QKeyEvent& /*event*/) { return false; }
    virtual void ControlKeyRelease(QKeyEvent& /*event*/) {}
    // Whether the control takes the key before the window's shortcuts see it.
    virtual bool ControlWantsKey(const QKeyEvent& /*event*/) { return false; }
    virtual void ControlInputMethod(QInputMethodEvent& /*event*/) {}
    virtual void ControlFocusIn() {}
    virtual void ControlFocusOut() {}
    // The user moved the vertical bar to the position.
    virtual void ControlScrolled(int /*position*/) {}
    // An exception escaped a hook (call inside the catch): the application's handler by default.
    virtual void ControlException();

    // Runs the function, catching what escapes as above.
    void Guarded(const std::function<void()>& fn);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool focusNextPrevChild(bool next) override;
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void PaintPicture();
    void RestartBlink();

    bool NeedsPaint = true;
    bool InPaint = false;
    QRect CaretBox;
    bool CaretOn = false;
    bool BlinkPhase = true;
    QTimer BlinkTimer;
    int16_t PointerValue = 0;
    int QuietScroll = 0;
};

} // namespace vorn
