// The scrolling window control on QAbstractScrollArea.

#include "platform/ui/ScrollingControl.h"

#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionSlider>
#include <QWheelEvent>
#include <algorithm>

#include "platform/db/ExceptionHandler.h"
#include "platform/ui/Cursors.h"
#include "platform/ui/Surface.h"

namespace vorn {

namespace {

int ButtonNumber(Qt::MouseButton button) {
    switch (button) {
    case Qt::RightButton:
        return 1;
    case Qt::MiddleButton:
        return 2;
    default:
        return 0;
    }
}

uint8_t ShiftStateOf(Qt::KeyboardModifiers modifiers) {
    uint8_t s = 0;
    if (modifiers & Qt::ShiftModifier) s |= ksShift;
    if (modifiers & Qt::AltModifier) s |= ksAlt;
    if (modifiers & Qt::ControlModifier) s |= ksCtrl;
    return s;
}

uint8_t MouseShift(const QMouseEvent& e) {
    uint8_t s = ShiftStateOf(e.modifiers());
    if (e.buttons() & Qt::LeftButton) s |= ksLeft;
    if (e.buttons() & Qt::RightButton) s |= ksRight;
    if (e.buttons() & Qt::MiddleButton) s |= ksMiddle;
    return s;
}

// The vertical bar. A change of its range or position repaints the parts of it that show the
// change, the thumb's old and new place and the arrows where one turns on or off, instead of the
// whole bar: a page a line longer moves the thumb by a pixel, or not at all. A fill of the whole
// bar's height goes to Qt's thread pool, which alone can cost a millisecond.
class TThumbScrollBar : public QScrollBar {
public:
    TThumbScrollBar() : QScrollBar(Qt::Vertical) {}

protected:
    void sliderChange(SliderChange change) override {
        const TLook now = Look();
        if (change == SliderOrientationChange || !Shown.Valid) {
            update();
        } else {
            QRegion changed;
            // Styles draw the thumb's frame a pixel or two beyond its rectangle.
            if (now.Thumb != Shown.Thumb) {
                changed += Shown.Thumb.adjusted(0, -4, 0, 4);
                changed += now.Thumb.adjusted(0, -4, 0, 4);
            }
            // A range that grows while the position stays at its end passes a state where the end
            // arrow is on: only the arrows are repainted for that, not the bar.
            if (now.AtMinimum != Shown.AtMinimum || now.AtMaximum != Shown.AtMaximum) changed += now.Arrows;
            if (!changed.isEmpty()) update(changed);
        }
        Shown = now;
    }
    // A new size, style or state is painted whole, the thumb where it now stands.
    void resizeEvent(QResizeEvent* e) override {
        QScrollBar::resizeEvent(e);
        Shown = Look();
    }
    void changeEvent(QEvent* e) override {
        QScrollBar::changeEvent(e);
        Shown = Look();
    }

private:
    // What a paint of the bar shows: the thumb, and whether its ends (arrows) are usable.
    struct TLook {
        QRect Thumb;
        QRegion Arrows;
        bool AtMinimum = false, AtMaximum = false, Valid = false;
    };

    TLook Look() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        auto part = [&](QStyle::SubControl control) {
            return style()->subControlRect(QStyle::CC_ScrollBar, &option, control, this);
        };
        QRegion arrows(part(QStyle::SC_ScrollBarSubLine));
        arrows += part(QStyle::SC_ScrollBarAddLine);
        return {part(QStyle::SC_ScrollBarSlider), arrows, value() == minimum(), value() == maximum(), true};
    }

    TLook Shown;
};

} // namespace

TScrollingControl::TScrollingControl(QWidget* parent) : QAbstractScrollArea(parent) {
    setVerticalScrollBar(new TThumbScrollBar);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    // The paint event covers every pixel it is given: moved rows are moved on the screen, not
    // painted again.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setRange(0, 0);
    BlinkTimer.setParent(this);
    QObject::connect(&BlinkTimer, &QTimer::timeout, this, [this] {
        BlinkPhase = !BlinkPhase;
        if (CaretOn) viewport()->update(CaretBox);
    });
}

TScrollingControl::~TScrollingControl() = default;

const QImage& TScrollingControl::ControlPicture() const {
    static const QImage none;
    return none;
}

QSize TScrollingControl::ClientSize() const {
    return viewport()->size();
}

void TScrollingControl::UpdateRect(const QRect& client) {
    if (InPaint) return; // the paint event copies the whole picture right after ControlPaint
    viewport()->update(client);
}

void TScrollingControl::ScrollRect(const QRect& client, int dy) {
    if (InPaint) return;
    viewport()->scroll(0, dy, client);
    // The caret drawn over the rows moved with them: the screen copies its box there again.
    if (CaretOn && CaretBox.intersects(client)) viewport()->update(CaretBox.translated(0, dy));
}

void TScrollingControl::InvalidateAll() {
    NeedsPaint = true;
    viewport()->update();
}

void TScrollingControl::PaintPending() {
    if (NeedsPaint) PaintPicture();
}

void TScrollingControl::PaintPicture() {
    if (InPaint) return; // a paint request met while one runs is dropped
    InPaint = true;
    NeedsPaint = false;
    Guarded([this] { ControlPaint(); });
    InPaint = false;
}

void TScrollingControl::SetCaret(const QRect& client, bool shown) {
    if (CaretOn) viewport()->update(CaretBox);
    CaretBox = client;
    CaretOn = shown;
    RestartBlink();
    if (CaretOn) viewport()->update(CaretBox);
}

void TScrollingControl::RestartBlink() {
    BlinkPhase = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (CaretOn && flash > 0) {
        BlinkTimer.start(flash / 2); // on for half the cycle, off for the other half
    } else {
        BlinkTimer.stop();
    }
}

void TScrollingControl::ShowPointerShape(int16_t cursor) {
    std::optional<Qt::CursorShape> shape = CursorShapeOf(cursor);
    if (!shape) return;
    PointerValue = cursor;
    viewport()->setCursor(*shape);
}

int TScrollingControl::BarPosition() const {
    return verticalScrollBar()->value();
}

void TScrollingControl::SetBarPosition(int position) {
    ++QuietScroll;
    verticalScrollBar()->setValue(position);
    --QuietScroll;
}

int TScrollingControl::BarMaximum() const {
    return verticalScrollBar()->maximum();
}

void TScrollingControl::SetBarRange(int maximum, int page, bool enabled) {
    ++QuietScroll;
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, std::max(0, maximum));
    bar->setPageStep(std::max(1, page));
    bar->setSingleStep(std::max(1, page / 10));
    bar->setEnabled(enabled);
    --QuietScroll;
}

void TScrollingControl::SetBarVisible(bool visible) {
    setVerticalScrollBarPolicy(visible ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

bool TScrollingControl::BarVisible() const {
    return verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
}

void TScrollingControl::SetBorder(bool single) {
    setFrameStyle(single ? (QFrame::StyledPanel | QFrame::Sunken) : QFrame::NoFrame);
}

void TScrollingControl::ControlException() {
    ApplicationHandleCurrentException();
}

void TScrollingControl::Guarded(const std::function<void()>& fn) {
    try {
        fn();
    } catch (...) {
        try {
            ControlException();
        } catch (...) {
            // The handler itself failed: nothing may leave a Qt event handler.
        }
    }
}

void TScrollingControl::paintEvent(QPaintEvent* event) {
    if (NeedsPaint) PaintPicture();
    QPainter p(viewport());
    const QImage& picture = ControlPicture();
    // Each rectangle of the region alone, clipped to itself: under a clip of several rectangles
    // Qt blends the picture span by span (handing long runs to its thread pool) instead of
    // copying its lines, and the bounding box of two thin columns far apart is the whole view.
    for (const QRect& r : event->region()) {
        p.setClipRect(r);
        // The picture is opaque: white only where it does not reach (while the control grows).
        const QRect covered = r & picture.rect();
        if (covered != r) p.fillRect(r, Qt::white);
        if (!covered.isEmpty()) p.drawImage(covered.topLeft(), picture, covered);
    }
    p.setClipping(false);
    if (CaretPhase() && event->region().intersects(CaretBox)) {
        p.setCompositionMode(QPainter::CompositionMode_Difference); // the caret inverts what it covers
        p.fillRect(CaretBox, Qt::white);
    }
}

void TScrollingControl::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    NeedsPaint = true;
    Guarded([this] { ControlResized(); });
}

void TScrollingControl::mousePressEvent(QMouseEvent* event) {
    const int button = ButtonNumber(event->button());
    const uint8_t shift = MouseShift(*event);
    const QPoint pos = event->position().toPoint();
    Guarded([&] { ControlMouseDown(button, shift, pos); });
}

void TScrollingControl::mouseDoubleClickEvent(QMouseEvent* event) {
    const int button = ButtonNumber(event->button());
    const uint8_t shift = MouseShift(*event) | ksDouble;
    const QPoint pos = event->position().toPoint();
    Guarded([&] { ControlMouseDown(button, shift, pos); });
}

void TScrollingControl::mouseReleaseEvent(QMouseEvent* event) {
    const int button = ButtonNumber(event->button());
    const uint8_t shift = MouseShift(*event);
    const QPoint pos = event->position().toPoint();
    Guarded([&] { ControlMouseUp(button, shift, pos); });
}

void TScrollingControl::mouseMoveEvent(QMouseEvent* event) {
    const uint8_t shift = MouseShift(*event);
    const QPoint pos = event->position().toPoint();
    Guarded([&] { ControlMouseMove(shift, pos); });
}

void TScrollingControl::wheelEvent(QWheelEvent* event) {
    // A touchpad reports pixels; a wheel reports 120 per notch, which the control scrolls as
    // pixels too.
    const int delta = !event->pixelDelta().isNull() ? event->pixelDelta().y() : event->angleDelta().y();
    const uint8_t shift = ShiftStateOf(event->modifiers());
    bool handled = false;
    Guarded([&] { handled = ControlMouseWheel(delta, shift); });
    if (handled)
        event->accept();
    else
        QAbstractScrollArea::wheelEvent(event);
}

void TScrollingControl::keyPressEvent(QKeyEvent* event) {
    bool used = false;
    Guarded([&] { used = ControlKeyPress(*event); });
    if (used)
        event->accept();
    else
        event->ignore(); // to the parent, as a dialog expects
}

void TScrollingControl::keyReleaseEvent(QKeyEvent* event) {
    Guarded([&] { ControlKeyRelease(*event); });
}

void TScrollingControl::inputMethodEvent(QInputMethodEvent* event) {
    Guarded([&] { ControlInputMethod(*event); });
    event->accept();
}

QVariant TScrollingControl::inputMethodQuery(Qt::InputMethodQuery query) const {
    if (query == Qt::ImCursorRectangle) return QVariant(CaretBox);
    if (query == Qt::ImEnabled) return true;
    return QAbstractScrollArea::inputMethodQuery(query);
}

void TScrollingControl::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    Guarded([this] { ControlFocusIn(); });
}

void TScrollingControl::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    Guarded([this] { ControlFocusOut(); });
}

void TScrollingControl::scrollContentsBy(int /*dx*/, int /*dy*/) {
    // The control paints the new view itself; nothing is moved on the screen here.
    if (QuietScroll) return;
    const int position = BarPosition();
    Guarded([&] { ControlScrolled(position); });
}

bool TScrollingControl::focusNextPrevChild(bool /*next*/) {
    return false; // Tab and Shift+Tab stay in the control
}

bool TScrollingControl::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        const auto& key = *static_cast<QKeyEvent*>(event);
        bool wants = false;
        Guarded([&] { wants = ControlWantsKey(key); });
        if (wants) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

bool TScrollingControl::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Leave) Guarded([this] { ControlMouseLeave(); });
    return QAbstractScrollArea::viewportEvent(event);
}

} // namespace vorn
