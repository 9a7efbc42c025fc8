// Raster drawing with classic pixel rules on an attached QImage, one painter per attachment.

#include "platform/ui/SurfaceCanvas.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "platform/ui/Surface.h"

namespace vorn {

TSurfaceCanvas::~TSurfaceCanvas() {
    EndPainter();
}

void TSurfaceCanvas::SetHandle(QImage* surface) {
    if (surface == Surface) return;
    EndPainter();
    Surface = surface;
}

void TSurfaceCanvas::Refresh() {
    Pen = TPen{};
    Brush = TBrush{};
    Font = TFontSpec{};
}

void TSurfaceCanvas::SetCharacterExtra(int pixels) {
    Extra = pixels;
    ++ExtraCalls;
}

void TSurfaceCanvas::SetClipRect(std::optional<QRect> rect) {
    Clip = rect;
    if (ActivePainter) ApplyClip();
}

void TSurfaceCanvas::ApplyClip() {
    if (Clip)
        ActivePainter->setClipRect(*Clip, Qt::ReplaceClip);
    else
        ActivePainter->setClipping(false);
}

QPainter& TSurfaceCanvas::Painter() {
    if (!Surface) throw std::logic_error("TSurfaceCanvas: no surface attached");
    if (!ActivePainter) {
        ActivePainter = std::make_unique<QPainter>(Surface);
        ActivePainter->setRenderHint(QPainter::Antialiasing, false);
        ApplyClip();
    }
    ActivePainter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    ActivePainter->setOpacity(1.0);
    return *ActivePainter;
}

void TSurfaceCanvas::EndPainter() {
    if (ActivePainter) ActivePainter->end();
    ActivePainter.reset();
}

void TSurfaceCanvas::FillRect(int left, int top, int right, int bottom) {
    if (Brush.Style == TBrushStyle::Clear || right <= left || bottom <= top) return;
    Painter().fillRect(QRect(left, top, right - left, bottom - top), QColorFromBgr(Brush.Color));
}

void TSurfaceCanvas::Rectangle(int left, int top, int right, int bottom) {
    if (right <= left || bottom <= top) return;
    FillRect(left + 1, top + 1, right - 1, bottom - 1);
    if (Pen.Style == TPenStyle::Clear) return;
    // Four lines round the outline; the last one closes at the start pixel.
    MoveTo(left, top);
    LineTo(right - 1, top);
    LineTo(right - 1, bottom - 1);
    LineTo(left, bottom - 1);
    LineTo(left, top);
}

void TSurfaceCanvas::FrameRect(int left, int top, int right, int bottom) {
    if (right <= left || bottom <= top) return;
    QPainter& p = Painter();
    const QColor c = QColorFromBgr(Brush.Color);
    p.fillRect(QRect(left, top, right - left, 1), c);
    p.fillRect(QRect(left, bottom - 1, right - left, 1), c);
    p.fillRect(QRect(left, top, 1, bottom - top), c);
    p.fillRect(QRect(right - 1, top, 1, bottom - top), c);
}

void TSurfaceCanvas::MoveTo(int x, int y) {
    Position = QPoint(x, y);
}

void TSurfaceCanvas::LineTo(int x, int y) {
    if (Pen.Style != TPenStyle::Clear) PlotLine(Position.x(), Position.y(), x, y);
    Position = QPoint(x, y);
}

// Bresenham from the start pixel, the end pixel left out; a dotted pen keeps every other pixel.
void TSurfaceCanvas::PlotLine(int x0, int y0, int x1, int y1) {
    std::vector<QPoint> points;
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy, x = x0, y = y0;
    int n = 0;
    if ((x0 == x1 || y0 == y1) && Surface) {
        // A straight line (a border) is walked only where it can show: the border of a box
        // millions of pixels long would otherwise be plotted pixel by pixel.
        QRect visible = Painter().transform().inverted().mapRect(Surface->rect()).adjusted(-1, -1, 1, 1);
        if (Clip) visible &= Clip->adjusted(-1, -1, 1, 1);
        const bool across = x0 == x1 ? (x0 < visible.left() || x0 > visible.right())
                                     : (y0 < visible.top() || y0 > visible.bottom());
        if (across || visible.isEmpty()) return;
        const int lo = x0 == x1 ? visible.top() : visible.left();
        const int hi = x0 == x1 ? visible.bottom() : visible.right();
        int& pos = x0 == x1 ? y : x;
        const int from = x0 == x1 ? y0 : x0, to = x0 == x1 ? y1 : x1;
        const int step = x0 == x1 ? sy : sx;
        // Start at the first visible pixel (the dotted pattern keeps its phase), end after the last.
        const int first = step > 0 ? std::max(from, lo) : std::min(from, hi);
        const int last = step > 0 ? std::min(to, hi + 1) : std::max(to, lo - 1);
        if ((step > 0 && first >= last) || (step < 0 && first <= last)) return;
        pos = first;
        n = std::abs(first - from);
        (x0 == x1 ? y1 : x1) = last;
        if (WritesPixels()) {
            // An opaque pen's pixels go straight into the surface, as the painter would put them.
            const QRect shown = Clip ? *Clip & Surface->rect() : Surface->rect();
            const uint32_t pixel = QColorFromBgr(Pen.Color).rgba();
            const qsizetype line = Surface->bytesPerLine();
            uchar* bits = Surface->bits();
            const int every = Pen.Style == TPenStyle::Dot ? 2 : 1;
            for (int p = first + (n % every) * step; step > 0 ? p < last : p > last; p += every * step) {
                const int px = x0 == x1 ? x0 : p, py = x0 == x1 ? p : y0;
                if (shown.contains(px, py)) reinterpret_cast<uint32_t*>(bits + py * line)[px] = pixel;
            }
            return;
        }
    }
    for (; x != x1 || y != y1; ++n) {
        if (Pen.Style != TPenStyle::Dot || n % 2 == 0) points.emplace_back(x, y);
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
    if (points.empty()) return;
    QPainter& p = Painter();
    QPen pen(QColorFromBgr(Pen.Color));
    pen.setWidth(1);
    pen.setCosmetic(true);
    p.setPen(pen);
    if (Pen.Mode == TPenMode::Not) p.setCompositionMode(QPainter::RasterOp_NotDestination);
    p.drawPoints(points.data(), int(points.size()));
}

bool TSurfaceCanvas::WritesPixels() {
    const QImage::Format format = Surface->format();
    // (A surface shared with a copy would be copied by the write, away from the painter.)
    return Pen.Mode != TPenMode::Not && QColorFromBgr(Pen.Color).alpha() == 255 && Surface->isDetached() &&
           Painter().transform().isIdentity() &&
           (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
            format == QImage::Format_ARGB32_Premultiplied);
}

const TTextMeasure& TSurfaceCanvas::Measure() {
    auto same = [this](const auto& kept) { return SameMetrics(kept.first, Font); };
    if (Measured < Measures.size() && same(Measures[Measured])) return *Measures[Measured].second;
    auto it = std::find_if(Measures.begin(), Measures.end(), same);
    if (it == Measures.end()) {
        // A page uses a few fonts; one that used very many starts the list again.
        constexpr size_t most = 64;
        if (Measures.size() >= most) Measures.clear();
        Measures.emplace_back(Font, std::make_unique<TTextMeasure>(MakeQFont(Font)));
        it = Measures.end() - 1;
    }
    Measured = static_cast<size_t>(it - Measures.begin());
    return *it->second;
}

QSize TSurfaceCanvas::TextExtent(std::string_view text) {
    const TTextMeasure& m = Measure();
    return QSize(m.TextWidth(text, Extra), m.Height());
}

int TSurfaceCanvas::TextDescent() {
    return Measure().Descent();
}

void TSurfaceCanvas::TextOut(int x, int y, std::string_view text) {
    const TTextMeasure& m = Measure();
    const std::u32string chars = TextChars(text);
    QPainter& p = Painter();
    if (OpaqueText) {
        int width = 0;
        for (char32_t c : chars)
            width += m.CharWidth(c) + Extra;
        if (width > 0) p.fillRect(QRect(x, y, width, m.Height()), QColorFromBgr(Brush.Color));
    }
    // A space or no-break space draws no pixels unless the font draws a line through or under it,
    // yet Qt's text path costs as much for it as for a letter (an empty line's filler is one).
    const bool lined = Font.Underline || Font.StrikeOut;
    auto blank = [lined](char32_t c) { return !lined && (c == U' ' || c == 0xA0); };
    if (std::all_of(chars.begin(), chars.end(), blank)) return;
    p.setFont(m.Font());
    p.setPen(QColorFromBgr(Font.Color));
    int cx = x;
    for (char32_t c : chars) {
        if (!blank(c)) p.drawText(QPoint(cx, y + m.Ascent()), QString::fromUcs4(&c, 1));
        cx += m.CharWidth(c) + Extra;
    }
}

void TSurfaceCanvas::Draw(int x, int y, const QImage& image) {
    if (image.isNull()) return;
    Painter().drawImage(QPoint(x, y), image);
}

void TSurfaceCanvas::StretchDraw(int left, int top, int right, int bottom, const QImage& image) {
    if (image.isNull() || right <= left || bottom <= top) return;
    Painter().drawImage(QRect(left, top, right - left, bottom - top), image);
}

void TSurfaceCanvas::AlphaDraw(int left, int top, int right, int bottom, const QImage& image, int alpha) {
    if (image.isNull() || right <= left || bottom <= top || alpha <= 0) return;
    QPainter& p = Painter();
    p.setOpacity(alpha >= 255 ? 1.0 : alpha / 255.0);
    p.drawImage(QRect(left, top, right - left, bottom - top), image);
    p.setOpacity(1.0);
}

QImage TSurfaceCanvas::CopyPixels(int left, int top, int width, int height) const {
    if (!Surface || width <= 0 || height <= 0) return {};
    QImage copy = Surface->copy(left, top, width, height);
    if (copy.isNull()) return {};
    if (copy.format() != QImage::Format_RGB32) copy = copy.convertToFormat(QImage::Format_RGB32);
    return copy;
}

} // namespace vorn
