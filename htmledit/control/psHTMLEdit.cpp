// The editor widget: the control on a scrolling window, with Qt's clipboard, menus, hints,
// messages and timers.

#include "htmledit/control/psHTMLEdit.h"

#include <QGuiApplication>
#include <QScrollBar>
#include <QStyleHints>

#include "platform/ui/Clipboard.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/HintWindow.h"
#include "platform/ui/Timers.h"

namespace vorn {

namespace {

// Joins the screenless editor control to Qt. Input reaching the scrolling window is turned into
// the control's own calls, and what the control needs of a screen comes back through TView:
// picture updates, focus, menus, hints, timers and the clipboard. TBar lets the control drive the
// window's vertical bar. The handlers that end in SyncCaret copy the caret's place to the window
// after the control has acted. Two paint handlers share Repainting, so a repaint started inside
// the window manager reaches the screen too; the destructor detaches both before the view goes.
class TQtClipboard : public TpsEditorClipboard {
public:
    bool HasText() const override { return ClipboardHasText(); }
    bool HasHtml() const override { return ClipboardHasHtml(); }
    std::string Text() const override { return ClipboardText(); }
    std::string Html() const override { return ClipboardHtml(); }
    void SetTextAndHtml(const std::string& text, const std::string& html) override {
        PutClipboardText(text, html);
    }
};

// A hint shown for a node: a tool-tip window 32 pixels below the point, owned by the editor.
class TpsVCLHintWindow : public TpsHintWindow {
public:
    TpsVCLHintWindow(QWidget& editor, const TpsPoint& point, const std::string& text,
                     TpsHintTriggerArea& area)
        : TpsHintWindow(&area), Window(new THintWindow(&editor)) {
        const TpsHintSettings& settings = area.Settings();
        Window->ShowAt(QPoint(point.X, point.Y + 32), text, settings.Color, settings.MaxWidth);
    }
    ~TpsVCLHintWindow() override { delete Window.data(); } // nothing when the editor took it along

private:
    // A QPointer turns null when Qt deletes the window as the editor's child, so the destructor
    // cannot delete it a second time.
    QPointer<THintWindow> Window;
};

} // namespace

// The control's vertical bar as the classic one: the range is the document height, the position
// runs from 0 to the range less the client height.
class TpsHTMLEdit::TBar : public TpsScrollBarControl {
public:
    explicit TBar(TpsHTMLEdit& edit) : Edit(edit) {}
    int Position() const override { return Edit.BarPosition(); }
    void SetPosition(int value) override { Edit.SetBarPosition(value); }
    int Range() const override { return RangeValue; }
    void SetRange(int value) override {
        RangeValue = std::max(0, value);
        Apply();
    }
    bool Tracking() const override { return Edit.verticalScrollBar()->hasTracking(); }
    void SetTracking(bool value) override { Edit.verticalScrollBar()->setTracking(value); }
    bool Visible() const override { return Edit.BarVisible(); }
    void SetVisible(bool value) override { Edit.SetBarVisible(value); }
    // The enabled state is handed over together with the range, so a change of it goes through
    // Apply.
    void SetEnabled(bool value) override {
        EnabledValue = value;
        Apply();
    }
    // The client height changed.
    void Apply() {
        const int page = Edit.ClientHeight();
        // With a document 1000 high and a client height of 230 the last position is 770 and the
        // page 230. A document shorter than the client gives a negative last position here.
        Edit.SetBarRange(RangeValue - page, page, EnabledValue);
    }

private:
    TpsHTMLEdit& Edit;
    // The full document height, not the last position, so that Apply can work the range out again
    // when only the client height changes.
    int RangeValue = 0;
    bool EnabledValue = true;
};

class TpsHTMLEdit::TView : public TpsEditorView {
public:
    explicit TView(TpsHTMLEdit& edit) : Edit(edit) {}
    void UpdateRect(const TpsRect& r) override {
        // Both rectangle types include their right and bottom edges: 0 to 9 is ten pixels wide,
        // and a QRect made from two corner points keeps that.
        Edit.UpdateRect(QRect(QPoint(r.Left, r.Top), QPoint(r.Right, r.Bottom)));
        // Changes started by a timer pass through no Control handler, so the caret is brought up
        // to date here as well.
        Edit.SyncCaret();
    }
    void ScrollRect(const TpsRect& r, int dy) override {
        Edit.ScrollRect(QRect(QPoint(r.Left, r.Top), QPoint(r.Right, r.Bottom)), dy);
        Edit.SyncCaret();
    }
    bool IsVisibleAndFocused() const override { return Edit.isVisible() && Edit.hasFocus(); }
    void SetFocus() override { Edit.setFocus(Qt::MouseFocusReason); }
    TpsPoint ClientToScreen(const TpsPoint& client) const override {
        const QPoint p = Edit.viewport()->mapToGlobal(QPoint(client.X, client.Y));
        return {p.x(), p.y()};
    }
    void SetPointerShape(int16_t cursor) override { Edit.ShowPointerShape(cursor); }
    std::unique_ptr<TpsHintWindow> CreateHintWindow(const TpsPoint& screen, TpsHintTriggerArea& area,
                                                    const std::string& text) override {
        return std::make_unique<TpsVCLHintWindow>(Edit, screen, text, area);
    }
    void ShowPopupMenu(int menu, const TpsPoint& screen) override {
        // popup returns at once and does not wait for a choice, unlike exec.
        if (HasPopupMenu(menu)) Edit.Menus[menu]->popup(QPoint(screen.X, screen.Y));
    }
    // The range test has to come first, as it guards the index into the four slots. A slot whose
    // menu was deleted reads as null and counts as no menu.
    bool HasPopupMenu(int menu) const override { return menu >= 0 && menu < 4 && Edit.Menus[menu]; }
    void QueueMessageBox(const std::string& text) override { ShowMessageLater(text); }
    int DoubleClickTime() const override { return QGuiApplication::styleHints()->mouseDoubleClickInterval(); }
    TTimerFactory TimerFactory() override {
        return [] { return NewQtTimer(); };
    }
    TpsEditorClipboard* Clipboard() override { return &SystemClipboard; }
    TpsScrollBarControl* VerticalScrollBar() override { return Edit.Bar.get(); }

private:
    TpsHTMLEdit& Edit;
    TQtClipboard SystemClipboard;
};

TpsHTMLEdit::TpsHTMLEdit(QWidget* parent)
    : TScrollingControl(parent), Bar(std::make_unique<TBar>(*this)),
      ViewImpl(std::make_unique<TView>(*this)) {
    SetBorder(true);
    setMinimumWidth(100);
    resize(360, 230);
    ShowPointerShape(crIBeam);
    SetView(ViewImpl.get());
    // Every repaint of invalid windows reaches the screen, whoever started it.
    Manager().AddBeforePaintHandler(ViewImpl.get(),
                                    [this](void*) { Repainting = InvalidWindowsClientRect(); });
    // The area is measured before the repaint, while the windows are still marked invalid; this
    // handler runs afterwards and only passes it on.
    Manager().AddAfterPaintHandler(ViewImpl.get(), [this](void*) {
        if (Repainting.Right >= Repainting.Left) ViewImpl->UpdateRect(Repainting);
        // Back to the empty rectangle, so that an old area is not reported twice.
        Repainting = {0, 0, -1, -1};
    });
}

TpsHTMLEdit::~TpsHTMLEdit() {
    // Guards see the editor gone while the widget part is torn down.
    Life.reset();
    Destroying = true;
    // The window manager belongs to the base class and outlives ViewImpl, so handlers left in it
    // would refer to a view already freed.
    Manager().RemoveBeforePaintHandler(ViewImpl.get());
    Manager().RemoveAfterPaintHandler(ViewImpl.get());
    // The base destructor still runs after ViewImpl is gone; without this its view pointer would
    // dangle.
    SetView(nullptr);
}

void TpsHTMLEdit::SyncCaret() {
    TpsCaret* caret = Caret();
    // The caret exists only once Loaded has run, while resize and focus events can come earlier.
    if (!caret) return;
    const TpsRect r = caret->ClientRect();
    SetCaret(QRect(QPoint(r.Left, r.Top), QPoint(r.Right, r.Bottom)), caret->IsShown());
}

void TpsHTMLEdit::ControlPaint() {
    RepaintAll();
}

const QImage& TpsHTMLEdit::ControlPicture(const QRegion& region) const {
    return PictureFor(region);
}

void TpsHTMLEdit::ControlResized() {
    const QSize size = ClientSize();
    Resize(size.width(), size.height());
    // Must follow Resize: Apply reads the client height that Resize has just set.
    Bar->Apply();
    SyncCaret();
}

void TpsHTMLEdit::ControlMouseDown(int button, uint8_t shift, const QPoint& client) {
    // A double click arrives as a bit among the shift keys. It is taken out of them and passed as
    // a flag of its own.
    MouseDown(button, shift & ~ksDouble, {client.x(), client.y()}, (shift & ksDouble) != 0);
    SyncCaret();
}

void TpsHTMLEdit::ControlMouseUp(int button, uint8_t shift, const QPoint& client) {
    MouseUp(button, shift, {client.x(), client.y()});
    SyncCaret();
}

void TpsHTMLEdit::ControlMouseMove(uint8_t shift, const QPoint& client) {
    MouseMove(shift, {client.x(), client.y()});
}

bool TpsHTMLEdit::ControlMouseWheel(int delta, uint8_t) {
    const bool used = WheelEvent(delta);
    SyncCaret();
    return used;
}

bool TpsHTMLEdit::ControlKeyPress(QKeyEvent& event) {
    const bool used = KeyPressEvent(event);
    SyncCaret();
    return used;
}

bool TpsHTMLEdit::ControlWantsKey(const QKeyEvent& event) {
    // A chord the editor has a command for is the editor's, not the window's shortcut.
    const TpsKeyChord chord = ChordOfKeyEvent(event);
    // Keys the editor does not know give pkNone and stay with the window. Tab and Return have no
    // need of a table entry, since WantsKey answers for them.
    return chord.Key != pkNone && (KeyTable().Lookup(chord) >= 0 || WantsKey(chord));
}

void TpsHTMLEdit::ControlInputMethod(QInputMethodEvent& event) {
    InputMethodEvent(event);
    SyncCaret();
}

void TpsHTMLEdit::ControlFocusIn() {
    FocusIn();
    SyncCaret();
}

void TpsHTMLEdit::ControlFocusOut() {
    FocusOut();
    SyncCaret();
}

void TpsHTMLEdit::ControlScrolled(int) {
    TpsDocumentLock lock(Lock());
    ScrollPositionChanged();
    SyncCaret();
}

} // namespace vorn
