#pragma once
// TSurfaceCanvas: the drawing tools (pen, brush, font) and the classic raster drawing calls on an
// attached QImage surface, with the pixel rules the editor's drawing code was written against:
// LineTo and Rectangle leave out their end pixel (right and bottom), a dotted pen is a fixed
// one-on, one-off pattern from the first pixel of a line, the "not" pen mode inverts the pixels
// it touches, and text is drawn character by character at x positions that are the sums of the
// character widths (plus the character extra), so that measured and drawn text agree.
//
// The canvas never owns its surface. One QPainter is kept active on the attached surface for as
// long as it stays attached (a QImage takes one active painter at a time); attaching the surface
// that is already attached keeps that painter. Reading pixels (CopyPixels) is allowed at any time.

#include <QImage>
#include <QPainter>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ui/Fonts.h"

namespace vorn {

enum class TPenStyle { Solid, Dot, Clear };
enum class TPenMode { Copy, Not };
enum class TBrushStyle { Solid, Clear };

struct TPen {
    uint32_t Color = 0; // 0x00BBGGRR
    TPenStyle Style = TPenStyle::Solid;
    TPenMode Mode = TPenMode::Copy;
};

struct TBrush {
    uint32_t Color = 0xFFFFFF;
    TBrushStyle Style = TBrushStyle::Solid;
};

class TSurfaceCanvas {
public:
    TSurfaceCanvas() = default;
    virtual ~TSurfaceCanvas();
    TSurfaceCanvas(const TSurfaceCanvas&) = delete;
    TSurfaceCanvas& operator=(const TSurfaceCanvas&) = delete;

    // The attached surface, nullptr when none. The surface must outlive its attachment.
    QImage* Handle() const { return Surface; }
    void SetHandle(QImage* surface);
    // Resets pen, brush and font to their defaults.
    void Refresh();

    TPen Pen;
    TBrush Brush;
    TFontSpec Font;
    // Text cells are filled with the brush colour before the characters are drawn.
    bool OpaqueText = false;
    // Pixels added after every character when drawing and measuring text; may be negative.
    int CharacterExtra() const { return Extra; }
    void SetCharacterExtra(int pixels);
    // How often SetCharacterExtra reached the canvas (callers skip unchanged values).
    int CharacterExtraCalls() const { return ExtraCalls; }

    // Clipping to the rectangle left..right-1, top..bottom-1; nullopt clips nothing.
    void SetClipRect(std::optional<QRect> rect);
    std::optional<QRect> ClipRect() const { return Clip; }

    // Rectangles below take left, top, right, bottom with right and bottom excluded.
    void FillRect(int left, int top, int right, int bottom);
    // Outline with the pen, inside with the brush.
    void Rectangle(int left, int top, int right, int bottom);
    // One-pixel frame in the brush colour.
    void FrameRect(int left, int top, int right, int bottom);
    void MoveTo(int x, int y);
    // A line from the pen position up to, not including, x, y; the pen position moves there.
    void LineTo(int x, int y);
    QPoint PenPos() const { return Position; }
    // Text with its top-left corner at x, y.
    void TextOut(int x, int y, std::string_view text);
    QSize TextExtent(std::string_view text);
    int TextDescent();
    const TTextMeasure& Measure();
    // The image at natural size with its top-left corner at x, y.
    void Draw(int x, int y, const QImage& image);
    void StretchDraw(int left, int top, int right, int bottom, const QImage& image);
    // The image stretched into the rectangle, blended over the surface with constant alpha 0..255.
    void AlphaDraw(int left, int top, int right, int bottom, const QImage& image, int alpha);
    // A copy of the pixels under the rectangle (RGB32); a null image when the size is not positive
    // or no surface is attached. Parts outside the surface come back black.
    QImage CopyPixels(int left, int top, int width, int height) const;

private:
    QPainter& Painter();
    void EndPainter();
    void ApplyClip();
    void PlotLine(int x0, int y0, int x1, int y1);
    // Whether a line's pixels may be written into the surface's memory: an opaque pen that does
    // not invert, on 32-bit pixels the painter does not transform.
    bool WritesPixels();

    QImage* Surface = nullptr;
    std::unique_ptr<QPainter> ActivePainter;
    std::optional<QRect> Clip;
    QPoint Position;
    int Extra = 0;
    int ExtraCalls = 0;
    // The metrics of each font drawn with (the colour aside), kept: a line switches between a few,
    // and Qt measures a character anew with a text layout of its own.
    std::vector<std::pair<TFontSpec, std::unique_ptr<TTextMeasure>>> Measures;
    size_t Measured = 0; // the one measured with last
};

} // namespace vorn
