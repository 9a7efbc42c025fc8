// The scroll canvas, CSS borders, bitmap functions and the overlays that restore what they covered.

#include "htmledit/nodes/psCanvas.h"

#include <algorithm>

#include "htmledit/base/psStrings.h"
#include "platform/ui/Surface.h"

namespace vorn {

// ---- canvas

TpsAbstractCanvas::TpsAbstractCanvas(std::unique_ptr<TpsCompatibleCanvas> canvas)
    : Canvas(std::move(canvas)), FontAdapter(*Canvas) {}

TpsAbstractCanvas::~TpsAbstractCanvas() = default;

// The surface already attached is stacked, so paints can nest and each EndPaint returns to the
// surface of the level above. Forgetting the letter spacing makes the next SetLetterSpacing reach
// the canvas even when the value is the same as before.
void TpsAbstractCanvas::BeginPaint(QImage* surface) {
    PsAssert(IsScrollCanvas(), "TpsAbstractCanvas.BeginPaint: not a scroll canvas");
    LetterSpacing.reset();
    if (Canvas->Handle()) SavedHandles.push_back(Canvas->Handle());
    Canvas->SetHandle(surface);
}

// With nothing stacked, because no surface was attached when painting began, the canvas is left
// without a surface.
void TpsAbstractCanvas::EndPaint() {
    PsAssert(IsScrollCanvas(), "TpsAbstractCanvas.EndPaint: not a scroll canvas");
    QImage* previous = nullptr;
    if (!SavedHandles.empty()) {
        previous = SavedHandles.back();
        SavedHandles.pop_back();
    }
    Canvas->SetHandle(previous);
}

void TpsAbstractCanvas::SetHandle(QImage* surface) {
    LetterSpacing.reset();
    Canvas->SetHandle(surface);
}

void TpsAbstractCanvas::SetViewOrigin(int x, int y) {
    // The size has to be read before View is overwritten, because it is derived from the old
    // bounds. Both bounds are inclusive: x = 10 with a width of 100 gives 10..109, and the initial
    // 0..-1 counts as width 0.
    const int w = ViewWidth(), h = ViewHeight();
    View = {x, y, x + w - 1, y + h - 1};
}

void TpsAbstractCanvas::SetViewSize(int width, int height) {
    View.Right = View.Left + width - 1;
    View.Bottom = View.Top + height - 1;
}

// Tests against the view and, during a partial paint, also against the part. The pushed clip
// rectangles play no role here, so something reported visible may still be clipped away
// completely.
bool TpsAbstractCanvas::IsVisible(int left, int top, int right, int bottom) const {
    return RectsOverlap(left, top, right, bottom, View.Left, View.Top, View.Right, View.Bottom) &&
           (!Part ||
            RectsOverlap(left, top, right, bottom, Part->Left, Part->Top, Part->Right, Part->Bottom));
}

void TpsAbstractCanvas::PushClipRect(int left, int top, int right, int bottom) {
    // Converted with the view origin of this moment, so the stack holds surface pixels. A later
    // SetViewOrigin does not shift clips that are already pushed, whereas Part stays in document
    // coordinates and is converted on each selection.
    Clips.push_back({Dx(left), Dy(top), Dx(right), Dy(bottom)});
    SelectTopClip();
}

void TpsAbstractCanvas::BeginPartialPaint(const TpsRect& part) {
    // Parts do not nest: EndPartialPaint has to come before the next begin. The clip is selected
    // at once, so the limit holds even when no clip is ever pushed.
    PsAssert(!Part, "TpsAbstractCanvas.BeginPartialPaint: a part is painted already");
    Part = part;
    SelectTopClip();
}

void TpsAbstractCanvas::EndPartialPaint() {
    if (!Part) return;
    Part.reset();
    SelectTopClip();
}

void TpsAbstractCanvas::PopClipRect() {
    // Popping an empty stack does nothing; the selection below then falls back to the part, or to
    // no clipping at all.
    if (!Clips.empty()) Clips.pop_back();
    SelectTopClip();
}

// Derives the canvas clip from the top of the stack and the part, and has to run after every
// change to either. A clip of 0..99 with a part of 50..149 gives 50..99.
void TpsAbstractCanvas::SelectTopClip() {
    std::optional<TpsRect> clip;
    if (!Clips.empty()) clip = Clips.back();
    // A clip replaces the one below it, but never reaches out of the part painted.
    if (Part) {
        const TpsRect part{Dx(Part->Left), Dy(Part->Top), Dx(Part->Right), Dy(Part->Bottom)};
        clip = clip ? TpsRect{std::max(clip->Left, part.Left), std::max(clip->Top, part.Top),
                              std::min(clip->Right, part.Right), std::min(clip->Bottom, part.Bottom)}
                    : part;
    }
    if (!clip) {
        Canvas->SetClipRect(std::nullopt);
        return;
    }
    const TpsRect& r = *clip;
    // Inclusive bounds become a width, hence the + 1. When clip and part are disjoint, say 0..9
    // and 20..29, the intersection is 20..9 and its width is held at 0, so an empty rectangle is
    // passed on and not nullopt, which would mean no clipping.
    Canvas->SetClipRect(
        QRect(r.Left, r.Top, std::max(0, r.Right - r.Left + 1), std::max(0, r.Bottom - r.Top + 1)));
}

void TpsAbstractCanvas::SetLetterSpacing(int pixels) {
    // An empty LetterSpacing equals no number, so the first call after a reset goes through even
    // for 0.
    if (pixels == LetterSpacing) return;
    Canvas->SetCharacterExtra(pixels);
    LetterSpacing = pixels;
}

TpsPoint TpsAbstractCanvas::TextExtent(std::string_view text) {
    const QSize s = Canvas->TextExtent(text);
    return {s.width(), s.height()};
}

TpsPoint TpsAbstractCanvas::CharExtent(char32_t c) {
    return TextExtent(CharToUtf8(c));
}

void TpsAbstractCanvas::TextOut(int x, int y, std::string_view text) {
    Canvas->TextOut(Dx(x), Dy(y), text);
}

void TpsAbstractCanvas::Draw(int x, int y, const QImage& graphic) {
    Canvas->Draw(Dx(x), Dy(y), graphic);
}

void TpsAbstractCanvas::StretchDraw(const TpsRect& r, const QImage& graphic) {
    // The rectangle includes its right and bottom pixels while the platform call takes an
    // exclusive end, hence the + 1; FrameRect and FillRect convert in the same way.
    Canvas->StretchDraw(Dx(r.Left), Dy(r.Top), Dx(r.Right) + 1, Dy(r.Bottom) + 1, graphic);
}

void TpsAbstractCanvas::Rectangle(int left, int top, int right, int bottom) {
    Canvas->Rectangle(Dx(left), Dy(top), Dx(right), Dy(bottom));
}

void TpsAbstractCanvas::FrameRect(const TpsRect& r) {
    Canvas->FrameRect(Dx(r.Left), Dy(r.Top), Dx(r.Right) + 1, Dy(r.Bottom) + 1);
}

void TpsAbstractCanvas::MoveTo(int x, int y) {
    Canvas->MoveTo(Dx(x), Dy(y));
}

void TpsAbstractCanvas::LineTo(int x, int y) {
    Canvas->LineTo(Dx(x), Dy(y));
}

void TpsAbstractCanvas::DrawFrameLines(const TpsRect& r) {
    MoveTo(r.Left, r.Top);
    LineTo(r.Right, r.Top);
    LineTo(r.Right, r.Bottom);
    LineTo(r.Left, r.Bottom);
    LineTo(r.Left, r.Top);
}

// Cuts the rectangle to the view before filling, so callers may pass areas far larger than the
// surface. Inverted bounds, before or after cutting, paint nothing; left equal to right is one
// pixel column.
void TpsAbstractCanvas::FillRect(int left, int top, int right, int bottom) {
    left = std::max(left, View.Left);
    top = std::max(top, View.Top);
    right = std::min(right, View.Right);
    bottom = std::min(bottom, View.Bottom);
    if (left > right || top > bottom) return;
    Canvas->FillRect(Dx(left), Dy(top), Dx(right) + 1, Dy(bottom) + 1);
}

QImage TpsAbstractCanvas::CopyToBitmap(const TpsRect& r) const {
    return Canvas->CopyPixels(Dx(r.Left), Dy(r.Top), RectWidth(r), RectHeight(r));
}

// Frames r one pixel outside its bounds and adds a shadow two pixels thick at the right and below.
// For r spanning 10..19 both ways the frame runs along 9 and 20, and the shadow covers columns and
// rows 21..22, starting at 11 so that it looks offset.
void TpsAbstractCanvas::DrawShadowFrame(const TpsRect& r) {
    const TBrush saved = Canvas->Brush;
    Canvas->Brush = TBrush{0, TBrushStyle::Solid};
    FrameRect({r.Left - 1, r.Top - 1, r.Right + 1, r.Bottom + 1});
    FillRect(r.Right + 2, r.Top + 1, r.Right + 3, r.Bottom + 3);
    FillRect(r.Left + 1, r.Bottom + 2, r.Right + 3, r.Bottom + 3);
    Canvas->Brush = saved;
}

// Draws the four sides and the four corners as separate parts, inside the box after the margins
// are taken off. Pen and brush belong to the shared canvas and are put back at the end.
void TpsAbstractCanvas::DrawBorders(const TpsRect& box, const TpsSides& m, int borderStyle,
                                    TpsColor background, TpsColor borderColor, const TpsSides& w) {
    if (w.Left + w.Top + w.Right + w.Bottom <= 0) return;
    const TPen savedPen = Canvas->Pen;
    const TBrush savedBrush = Canvas->Brush;
    Canvas->Pen.Color = ResolveSystemColor(borderColor);
    // Solid borders are filled with the border colour, double and groove ones with the background.
    // The remaining styles use dotted pen lines in the border colour, with a clear brush.
    Canvas->Brush.Color = ResolveSystemColor(borderStyle == cbsSolid ? borderColor : background);
    const bool filled = borderStyle == cbsSolid || borderStyle == cbsDouble || borderStyle == cbsGroove;
    auto part = [&](int left, int top, int right, int bottom) {
        if (left > right || top > bottom) return;
        if (filled) {
            Canvas->Brush.Style = TBrushStyle::Solid;
            FillRect(left, top, right, bottom);
            return;
        }
        Canvas->Brush.Style = TBrushStyle::Clear;
        Canvas->Pen.Style = TPenStyle::Dot;
        // The dotted lines run along the longer dimension and are repeated across the thickness; a
        // square part, such as a corner of equal widths, gets vertical lines.
        if (right - left > bottom - top)
            for (int y = top; y <= bottom; ++y) {
                MoveTo(left, y);
                LineTo(right, y);
            }
        else
            for (int x = left; x <= right; ++x) {
                MoveTo(x, top);
                LineTo(x, bottom);
            }
    };
    // x0..x1 and x2..x3 are the inclusive columns of the left and right border, y0..y1 and y2..y3
    // the rows of top and bottom. A box at 0 with margin 5 and width 3 gives 5..7; width 0 gives
    // x1 = x0 - 1, so a span starting at x1 + 1 begins right at the border's outer edge.
    const int x0 = box.Left + m.Left, x1 = x0 + w.Left - 1;
    const int x3 = box.Right - m.Right, x2 = x3 - w.Right + 1;
    const int y0 = box.Top + m.Top, y1 = y0 + w.Top - 1;
    const int y3 = box.Bottom - m.Bottom, y2 = y3 - w.Bottom + 1;
    // Each side spans the pixels between its corners, so a side next to one of width 0 stays
    // inside the border box.
    if (w.Top > 0) part(x1 + 1, y0, x2 - 1, y1);
    if (w.Bottom > 0) part(x1 + 1, y2, x2 - 1, y3);
    if (w.Left > 0) part(x0, y1 + 1, x1, y2 - 1);
    if (w.Right > 0) part(x2, y1 + 1, x3, y2 - 1);
    // A corner exists only where both adjoining sides have a width; otherwise the side that is
    // present already reaches the edge.
    if (w.Top > 0 && w.Left > 0) part(x0, y0, x1, y1);
    if (w.Top > 0 && w.Right > 0) part(x2, y0, x3, y1);
    if (w.Bottom > 0 && w.Left > 0) part(x0, y2, x1, y3);
    if (w.Bottom > 0 && w.Right > 0) part(x2, y2, x3, y3);
    Canvas->Pen = savedPen;
    Canvas->Brush = savedBrush;
}

TpsScrollCanvas::TpsScrollCanvas() : TpsAbstractCanvas(std::make_unique<TpsCompatibleCanvas>()) {
    PlatformCanvas().OpaqueText = true;
}

TpsVCLScrollBar::TpsVCLScrollBar(int kind, TpsScrollBarControl* control)
    : TpsScrollBar(kind), Control(control) {
    PsAssert(control != nullptr, "TpsVCLScrollBar.Create: no scroll bar");
}

bool TpsVCLScrollBar::IsEnabled() const {
    // PsFail must not return, since the function has no value to give back.
    PsFail("TpsVCLScrollBar.IsEnabled: not supported");
}

// ---- bitmap functions

QImage GraphicToBitmap24(const QImage& graphic, int width, int height) {
    // Each -1 is replaced on its own, so one dimension can be fixed and the other taken from the
    // graphic. Only the size comes from the graphic, no pixels.
    if (width == -1) width = graphic.width();
    if (height == -1) height = graphic.height();
    return NewSurfaceImage(width, height);
}

QImage GraphicToBitmap(const QImage& graphic, int width, int height) {
    QImage bitmap = GraphicToBitmap24(graphic, width, height);
    // A null graphic with a given size yields the bitmap without anything drawn on it.
    if (bitmap.isNull() || graphic.isNull()) return bitmap;
    TSurfaceCanvas canvas;
    canvas.SetHandle(&bitmap);
    // If just one dimension is -1 the graphic is still stretched, so the size is read from the
    // bitmap and not from the arguments.
    if (width == -1 && height == -1)
        canvas.Draw(0, 0, graphic);
    else
        canvas.StretchDraw(0, 0, bitmap.width(), bitmap.height(), graphic);
    // The canvas only points at the bitmap, so it lets go before the image is handed out.
    canvas.SetHandle(nullptr);
    return bitmap;
}

QImage BlendBitmaps(const QImage& first, const QImage& second, int weight) {
    if (first.isNull()) return {};
    QImage out = first.convertToFormat(QImage::Format_RGB32);
    const QImage other = second.convertToFormat(QImage::Format_RGB32);
    // The two terms are rounded down separately, so equal inputs can lose one step: 255 and 255 at
    // weight 50 give 127 + 127 = 254. The weight is not clamped; callers keep it within 0..100.
    auto mix = [weight](int a, int b) { return (100 - weight) * a / 100 + weight * b / 100; };
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        const QRgb* otherLine =
            y < other.height() ? reinterpret_cast<const QRgb*>(other.constScanLine(y)) : nullptr;
        for (int x = 0; x < out.width(); ++x) {
            // Where the second image is smaller, or null, its pixels count as black, so the first
            // one is darkened there.
            const QRgb b = otherLine && x < other.width() ? otherLine[x] : 0;
            line[x] = qRgb(mix(qRed(line[x]), qRed(b)), mix(qGreen(line[x]), qGreen(b)),
                           mix(qBlue(line[x]), qBlue(b)));
        }
    }
    return out;
}

// Weight 0 keeps the graphic's colours and weight 100 replaces them entirely with the given
// colour.
QImage TintBitmap(const QImage& graphic, TpsColor color, int weight) {
    const QImage bitmap = GraphicToBitmap(graphic, -1, -1);
    const QImage fill = NewSurfaceImage(bitmap.width(), bitmap.height(), ResolveSystemColor(color));
    return BlendBitmaps(bitmap, fill, weight);
}

void AlphaBlendGraphic(const QImage& graphic, TSurfaceCanvas& canvas, int x, int y, int width, int height,
                       int alpha) {
    const QImage bitmap = GraphicToBitmap(graphic, -1, -1);
    canvas.AlphaDraw(x, y, x + width, y + height, bitmap, alpha);
}

int OpacityToAlpha(int percent) {
    if (percent <= 0) return 0;
    if (percent >= 100) return 255;
    // Integer arithmetic keeps the halves exact: 50 percent is 12750, so q = 127 with remainder
    // 50, and the odd q goes up to 128; 30 percent is 7650, and the even 76 stays.
    const int n = percent * 255;
    int q = n / 100;
    const int r = n % 100;
    if (r > 50 || (r == 50 && q % 2 == 1)) ++q;
    return q;
}

// ---- overlays

namespace {

// Draws on a temporary bitmap through a canvas of its own.
template <class TFn> void DrawInto(QImage& bitmap, TFn fn) {
    TSurfaceCanvas canvas;
    canvas.SetHandle(&bitmap);
    fn(canvas);
    canvas.SetHandle(nullptr);
}

} // namespace

TpsMovableBitmap::TpsMovableBitmap(TSurfaceCanvas* canvas, QImage bitmap)
    : Target(canvas), Picture(std::move(bitmap)) {
    PsAssert(Target != nullptr, "TpsMovableBitmap.Create: no canvas");
    PsAssert(!Picture.isNull(), "TpsMovableBitmap.Create: no bitmap");
}

TpsMovableBitmap::~TpsMovableBitmap() {
    // Hide puts the saved pixels back without the virtual Draw, which would no longer reach a
    // derived class from here. The target canvas must therefore outlive a shown overlay.
    Hide();
}

void TpsMovableBitmap::Draw(TSurfaceCanvas& canvas, int x, int y) {
    canvas.Draw(x, y, Picture);
}

// Keeps the rule that Background holds the target's pixels under the picture without the picture
// itself. The first call saves and draws; later calls restore the old place before saving the new
// one.
void TpsMovableBitmap::MoveTo(int x, int y) {
    const int w = Picture.width(), h = Picture.height();
    if (!IsShown) {
        Background = Target->CopyPixels(x, y, w, h);
        X = x;
        Y = y;
        Draw(*Target, x, y);
        IsShown = true;
        Changed({x, y, x + w - 1, y + h - 1});
        return;
    }
    const TpsRect oldRect{X, Y, X + w - 1, Y + h - 1}, newRect{x, y, x + w - 1, y + h - 1};
    if (RectsIntersect(oldRect, newRect)) {
        // One off-screen pass over the union: no flicker, no trace of the old place.
        const TpsRect u = UnionRect(oldRect, newRect);
        QImage scratch = Target->CopyPixels(u.Left, u.Top, RectWidth(u), RectHeight(u));
        QImage newBackground;
        DrawInto(scratch, [&](TSurfaceCanvas& c) {
            // The old background goes in first; otherwise the copy taken next would contain part
            // of the overlay and leave it behind on the following move. Moving a 20 pixel wide
            // picture from x = 10 to 15 gives a union of 10..34, with the old background at 0 and
            // the new copy at 5.
            c.Draw(X - u.Left, Y - u.Top, Background);
            newBackground = c.CopyPixels(x - u.Left, y - u.Top, w, h);
            Draw(c, x - u.Left, y - u.Top);
        });
        Target->Draw(u.Left, u.Top, scratch);
        Background = newBackground;
        Changed(u);
    } else {
        Target->Draw(X, Y, Background);
        Background = Target->CopyPixels(x, y, w, h);
        Draw(*Target, x, y);
        Changed(oldRect);
        Changed(newRect);
    }
    // The position changes only now, because the restoring steps above still need the old one.
    X = x;
    Y = y;
}

// Background is not saved again, since the target already shows the overlay there; Hide still
// restores what the last MoveTo saved.
void TpsMovableBitmap::Redraw() {
    if (!IsShown) return;
    Draw(*Target, X, Y);
    Changed({X, Y, X + Picture.width() - 1, Y + Picture.height() - 1});
}

void TpsMovableBitmap::Hide() {
    if (!IsShown) return;
    Target->Draw(X, Y, Background);
    Background = QImage();
    // Makes a second Hide do nothing and the next MoveTo save a fresh background.
    IsShown = false;
    Changed({X, Y, X + Picture.width() - 1, Y + Picture.height() - 1});
}

void TpsAlphaBlendedMovableBitmap::Draw(TSurfaceCanvas& canvas, int x, int y) {
    // An alpha of 128 out of 255 lets about half of the document show through.
    AlphaBlendGraphic(Bitmap(), canvas, x, y, Bitmap().width(), Bitmap().height(), 128);
}

void TpsSelectionFrameMovableBitmap::Draw(TSurfaceCanvas& canvas, int x, int y) {
    const TPen pen = canvas.Pen;
    const TBrush brush = canvas.Brush;
    canvas.Pen = TPen{};
    canvas.Brush.Style = TBrushStyle::Clear;
    // Only the bitmap's size matters here. Rectangle leaves out its right and bottom ends, so the
    // frame stays within the pixels that MoveTo saved and Hide restores.
    canvas.Rectangle(x, y, x + Bitmap().width(), y + Bitmap().height());
    canvas.Pen = pen;
    canvas.Brush = brush;
}

namespace {

QImage DottedColumns(int width, int height) {
    QImage bar = NewSurfaceImage(width, height);
    // A null bar is passed on to the TpsMovableBitmap constructor, whose assertion rejects it.
    if (bar.isNull()) return bar;
    DrawInto(bar, [&](TSurfaceCanvas& c) {
        c.Pen.Style = TPenStyle::Dot;
        for (int x = 0; x < width; ++x) {
            c.MoveTo(x, 0);
            c.LineTo(x, height);
        }
    });
    return bar;
}

} // namespace

TpsVerticalResizingBar::TpsVerticalResizingBar(TSurfaceCanvas* canvas, int width, int height)
    : TpsMovableBitmap(canvas, DottedColumns(width, height)) {}

TpsImageResizingObject::TpsImageResizingObject(TpsAbstractCanvas* canvas, QImage graphic, int opacityPercent)
    : Target(canvas), Graphic(std::move(graphic)), AlphaValue(OpacityToAlpha(opacityPercent)) {
    PsAssert(Target != nullptr, "TpsImageResizingObject.Create: no canvas");
}

TpsImageResizingObject::~TpsImageResizingObject() {
    Hide();
}

// Works like TpsMovableBitmap::MoveTo, but the size may change with each call, and old and new
// place always go through one bitmap covering both, even when they lie apart.
void TpsImageResizingObject::Show(const TpsRect& r) {
    const TpsRect u = IsShown ? UnionRect(r, Current) : r;
    QImage scratch = Target->CopyToBitmap(u);
    // Nothing has been altered yet, so a failed copy leaves the earlier preview and its saved
    // background intact.
    if (scratch.isNull()) return;
    DrawInto(scratch, [&](TSurfaceCanvas& c) {
        // Removes the old preview from the copy before the background under the new rectangle is
        // taken.
        if (IsShown) c.Draw(Current.Left - u.Left, Current.Top - u.Top, Background);
        const int x = r.Left - u.Left, y = r.Top - u.Top, w = RectWidth(r), h = RectHeight(r);
        Background = c.CopyPixels(x, y, w, h);
        if (!Graphic.isNull()) {
            AlphaBlendGraphic(Graphic, c, x, y, w, h, AlphaValue);
        } else {
            c.Pen = TPen{0, TPenStyle::Dot, TPenMode::Copy};
            c.Brush.Style = TBrushStyle::Clear;
            c.Rectangle(x, y, x + w, y + h);
        }
    });
    Target->Draw(u.Left, u.Top, scratch);
    Current = r;
    IsShown = true;
    if (OnChanged) OnChanged(u);
}

void TpsImageResizingObject::Hide() {
    if (!IsShown) return;
    // Current is in document coordinates, so the canvas places the saved pixels by its view origin
    // at the time of this call.
    Target->Draw(Current.Left, Current.Top, Background);
    Background = QImage();
    IsShown = false;
    if (OnChanged) OnChanged(Current);
}

} // namespace vorn
