// The scrolling window control on QAbstractScrollArea.

#include "platform/ui/ScrollingControl.h"

#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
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
    // The style strokes and fills the whole groove for a paint of any part of the bar, which costs
    // more than the rest of a key's work. The groove and the arrows are drawn once per size and
    // look and copied from there, the thumb over them; where the thumb reaches an arrow the style
    // draws the arrow over it, so there the arrows are drawn after it. Pressed or under the
    // pointer, the bar is the style's whole paint (its pressed and hovered parts).
    void paintEvent(QPaintEvent* e) override {
        if (Pressed || underMouse() || style()->name() != QLatin1String("fusion")) {
            QScrollBar::paintEvent(e);
            return;
        }
        QStyleOptionSlider option;
        initStyleOption(&option);
        option.activeSubControls = QStyle::SC_None;
        const TLook now = Look();
        const bool arrowsOver = now.Arrows.intersects(now.Thumb.adjusted(0, -4, 0, 4));
        // A paint of the whole bar (shown, resized, restyled) draws both pictures, so that the
        // thumb's moves find them: the second for a thumb between the ends.
        if (QRegion(rect()).subtracted(e->region()).isEmpty()) {
            QStyleOptionSlider between = option;
            between.sliderValue = between.sliderPosition =
                option.minimum + (option.maximum - option.minimum) / 2;
            LayerFor(option, true, 0);
            LayerFor(between, false, 0);
        }
        const TLayer& layer = LayerFor(option, arrowsOver, int(now.AtMinimum) + 2 * int(now.AtMaximum));
        QPainter p(this);
        p.setClipRegion(e->region());
        p.drawPixmap(0, 0, layer.Picture);
        option.subControls = QStyle::SC_ScrollBarSlider;
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &p, this);
        if (arrowsOver) {
            option.subControls = QStyle::SC_All & ~(QStyle::SC_ScrollBarGroove | QStyle::SC_ScrollBarSlider);
            style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &p, this);
        }
    }
    void mousePressEvent(QMouseEvent* e) override {
        Pressed = true;
        QScrollBar::mousePressEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        QScrollBar::mouseReleaseEvent(e);
        Pressed = e->buttons() != Qt::NoButton;
        update();
    }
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
    bool Pressed = false;
    // A picture of the bar without its thumb, and what it was drawn for.
    struct TLayerLook {
        QSize Size;
        qreal Ratio = 0;
        QStyle::State State;
        qint64 Palette = 0;
        const QStyle* Style = nullptr;
        int Arrows = 0; // -1: none; else which ends are reached
        bool operator==(const TLayerLook&) const = default;
    };
    struct TLayer {
        TLayerLook Look;
        QPixmap Picture;
    };
    TLayer Layers[2]; // the groove alone, the groove with the arrows

    // The picture of the groove (and the arrows, for the ends the thumb reaches) for the option.
    const TLayer& LayerFor(QStyleOptionSlider option, bool grooveOnly, int ends) {
        TLayerLook look;
        look.Size = size();
        look.Ratio = devicePixelRatio();
        look.State = option.state;
        look.Palette = option.palette.cacheKey();
        look.Style = style();
        look.Arrows = grooveOnly ? -1 : ends;
        TLayer& layer = Layers[grooveOnly ? 0 : 1];
        if (look == layer.Look && !layer.Picture.isNull()) return layer;
        layer.Picture = QPixmap(size() * look.Ratio);
        layer.Picture.setDevicePixelRatio(look.Ratio);
        layer.Picture.fill(Qt::transparent);
        QPainter painter(&layer.Picture);
        option.subControls = grooveOnly ? QStyle::SubControls(QStyle::SC_ScrollBarGroove)
                                        : QStyle::SC_All & ~QStyle::SubControls(QStyle::SC_ScrollBarSlider);
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
        layer.Look = look;
        return layer;
    }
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

const QImage& TScrollingControl::ControlPicture(const QRegion&) const {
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
    // The editor tells the caret after every update of the view: a caret shown where it stands
    // needs nothing.
    if (client == CaretBox && shown == CaretOn && (BlinkPhase || !CaretOn)) return;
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
    const QImage& picture = ControlPicture(event->region());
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
