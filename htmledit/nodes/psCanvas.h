#pragma once
// The editor's drawing surfaces: the scroll canvas in document coordinates over a persistent
// backing image (the control later copies it to the screen), its clip stack and CSS borders, the
// scroll-bar abstraction, the bitmap functions, and the overlays that are drawn over the document
// and put back what was underneath (movable bitmaps, the image resize preview).
//
// Bitmaps are QImages (RGB32); a null image stands for "none". The canvas draws with the
// platform canvas's pixel rules (platform/ui/SurfaceCanvas.h): Rectangle and LineTo leave out the
// right and bottom end, while the canvas's own rectangles (FillRect, clip, copy) include both bounds.

#include <QImage>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "htmledit/base/psGeometry.h"
#include "htmledit/css/psStyleSheets.h"
#include "platform/ui/SurfaceCanvas.h"

namespace vorn {

// A canvas that never owns its surface: the surface is always attached from outside.
class TpsCompatibleCanvas : public TSurfaceCanvas {};

// Border styles as the style sheet stores them.
enum TpsCssBorderStyle : int {
    cbsNone = 1,
    cbsDotted,
    cbsDashed,
    cbsSolid,
    cbsDouble,
    cbsGroove,
    cbsRidge,
    cbsInset,
    cbsOutset
};

// Margins or border widths of the four sides.
struct TpsSides {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// Styles set the canvas font through this adapter.
class TpsCanvasFontAdapter : public TpsCanvasFont {
public:
    explicit TpsCanvasFontAdapter(TSurfaceCanvas& canvas) : Canvas(canvas) {}
    void SetName(const std::string& name) override { Canvas.Font.Name = name; }
    void SetBold(bool bold) override { Canvas.Font.Bold = bold; }
    void SetItalic(bool italic) override { Canvas.Font.Italic = italic; }
    void SetColor(TpsColor color) override { Canvas.Font.Color = ResolveSystemColor(color); }
    void SetPixelHeight(int pixels) override { Canvas.Font.PixelHeight = pixels; }

private:
    TSurfaceCanvas& Canvas;
};

class TpsAbstractCanvas {
public:
    virtual ~TpsAbstractCanvas();
    TpsAbstractCanvas(const TpsAbstractCanvas&) = delete;
    TpsAbstractCanvas& operator=(const TpsAbstractCanvas&) = delete;

    // Pushes the current surface (when one is attached) and attaches the given one; attaching the
    // surface already attached keeps its painter. Only a TpsScrollCanvas paints (asserted).
    virtual void BeginPaint(QImage* surface);
    virtual void EndPaint();
    QImage* Handle() const { return Canvas->Handle(); }
    void SetHandle(QImage* surface);
    void Refresh() { Canvas->Refresh(); }

    TpsRect ViewRect() const { return View; }
    int ViewWidth() const { return View.Right - View.Left + 1; }
    int ViewHeight() const { return View.Bottom - View.Top + 1; }
    void SetViewOrigin(int x, int y);
    void SetViewSize(int width, int height);
    bool IsVisible(int left, int top, int right, int bottom) const;

    void PushClipRect(int left, int top, int right, int bottom);
    // The region below becomes active; popping the last one removes clipping.
    void PopClipRect();
    // While a part of the view is painted again (absolute, inclusive), what lies outside it is
    // neither visible nor painted, whatever clip is pushed meanwhile.
    void BeginPartialPaint(const TpsRect& part);
    void EndPartialPaint();
    int ClipDepth() const { return static_cast<int>(Clips.size()); }
    // Negative spacing is drawn (characters closer together); only a change reaches the canvas.
    void SetLetterSpacing(int pixels);

    TpsPoint TextExtent(std::string_view text);
    TpsPoint CharExtent(char32_t c);
    int TextWidth(std::string_view text) { return TextExtent(text).X; }
    int TextHeight(std::string_view text) { return TextExtent(text).Y; }
    int TextDescent() { return Canvas->TextDescent(); }

    void TextOut(int x, int y, std::string_view text);
    void Draw(int x, int y, const QImage& graphic);
    void StretchDraw(const TpsRect& r, const QImage& graphic);
    // Right and bottom left out, as the platform's Rectangle.
    void Rectangle(int left, int top, int right, int bottom);
    void FrameRect(const TpsRect& r);
    void MoveTo(int x, int y);
    void LineTo(int x, int y);
    void DrawFrameLines(const TpsRect& r);
    void FillRect(int left, int top, int right, int bottom);
    QImage CopyToBitmap(const TpsRect& r) const;
    void DrawShadowFrame(const TpsRect& r);
    void DrawBorders(const TpsRect& box, const TpsSides& margins, int borderStyle, TpsColor background,
                     TpsColor borderColor, const TpsSides& widths);

    TPen& Pen() { return Canvas->Pen; }
    TBrush& Brush() { return Canvas->Brush; }
    TFontSpec& Font() { return Canvas->Font; }
    // The font as styles set it (ApplyToCanvas).
    TpsCanvasFont& StyleFont() { return FontAdapter; }
    TpsCompatibleCanvas& PlatformCanvas() { return *Canvas; }

protected:
    explicit TpsAbstractCanvas(std::unique_ptr<TpsCompatibleCanvas> canvas);
    virtual bool IsScrollCanvas() const { return false; }

private:
    void SelectTopClip();
    int Dx(int x) const { return x - View.Left; }
    int Dy(int y) const { return y - View.Top; }

    std::unique_ptr<TpsCompatibleCanvas> Canvas;
    TpsCanvasFontAdapter FontAdapter;
    std::vector<TpsRect> Clips; // document coordinates, inclusive
    std::vector<QImage*> SavedHandles;
    TpsRect View{0, 0, -1, -1};
    std::optional<TpsRect> Part;
    std::optional<int> LetterSpacing; // unknown when empty (negative spacing is a value)
};

class TpsScrollCanvas : public TpsAbstractCanvas {
public:
    // Text is drawn with an opaque background.
    TpsScrollCanvas();

protected:
    bool IsScrollCanvas() const override { return true; }
};

// The platform scroll bar behind a TpsVCLScrollBar (the control's QScrollBar later).
class TpsScrollBarControl {
public:
    virtual ~TpsScrollBarControl() = default;
    virtual int Position() const = 0;
    virtual void SetPosition(int value) = 0;
    virtual int Range() const = 0;
    virtual void SetRange(int value) = 0;
    virtual bool Tracking() const = 0;
    virtual void SetTracking(bool value) = 0;
    virtual bool Visible() const = 0;
    virtual void SetVisible(bool value) = 0;
    virtual void SetEnabled(bool value) = 0;
};

class TpsScrollBar {
public:
    explicit TpsScrollBar(int kind) : Kind(kind) {}
    virtual ~TpsScrollBar() = default;
    virtual bool IsEnabled() const { return false; }
    virtual void SetEnabled(bool) {}
    virtual int Position() const { return -1; }
    virtual void SetPosition(int) {}
    virtual int Range() const { return -1; }
    virtual void SetRange(int) {}
    virtual bool Tracking() const { return false; }
    virtual void SetTracking(bool) {}
    virtual bool Visible() const { return false; }
    virtual void SetVisible(bool) {}
    int Kind; // 0 vertical, 1 horizontal
};

class TpsVCLScrollBar : public TpsScrollBar {
public:
    // The control must be given (EpsAssertionFailure otherwise); it is not owned.
    TpsVCLScrollBar(int kind, TpsScrollBarControl* control);
    // Not supported (EpsAssertionFailure).
    bool IsEnabled() const override;
    void SetEnabled(bool value) override { Control->SetEnabled(value); }
    int Position() const override { return Control->Position(); }
    void SetPosition(int value) override { Control->SetPosition(value); }
    int Range() const override { return Control->Range(); }
    void SetRange(int value) override { Control->SetRange(value); }
    bool Tracking() const override { return Control->Tracking(); }
    void SetTracking(bool value) override { Control->SetTracking(value); }
    bool Visible() const override { return Control->Visible(); }
    void SetVisible(bool value) override { Control->SetVisible(value); }

private:
    TpsScrollBarControl* Control;
};

// ---- bitmap functions (null images for "none")

// An empty RGB32 bitmap of the size (-1: the graphic's own).
QImage GraphicToBitmap24(const QImage& graphic, int width, int height);
// The graphic drawn at natural size (both -1) or stretched to the size.
QImage GraphicToBitmap(const QImage& graphic, int width, int height);
// Per channel (100 - w) * first / 100 + w * second / 100, each term rounded down; the first one's size.
QImage BlendBitmaps(const QImage& first, const QImage& second, int weight);
QImage TintBitmap(const QImage& graphic, TpsColor color, int weight);
// The graphic stretched into the rectangle (width x height at x, y) with constant alpha 0..255.
void AlphaBlendGraphic(const QImage& graphic, TSurfaceCanvas& canvas, int x, int y, int width, int height,
                       int alpha);
// Round(percent x 2.55) with halves to even, computed exactly; 0..255.
int OpacityToAlpha(int percent);

// ---- overlays

// Called with the pixels (inclusive) an overlay changed in the picture, in the coordinates the
// overlay was given: the screen must show them anew, wherever they lie.
using TpsOverlayChanged = std::function<void(const TpsRect&)>;

class TpsMovableBitmap {
public:
    // Canvas and bitmap must be given (EpsAssertionFailure otherwise); positions are canvas pixels.
    TpsMovableBitmap(TSurfaceCanvas* canvas, QImage bitmap);
    virtual ~TpsMovableBitmap();
    TpsMovableBitmap(const TpsMovableBitmap&) = delete;
    TpsMovableBitmap& operator=(const TpsMovableBitmap&) = delete;
    void MoveTo(int x, int y);
    void Redraw();
    void Hide();
    bool Shown() const { return IsShown; }
    const QImage& Bitmap() const { return Picture; }
    TpsOverlayChanged OnChanged;

protected:
    virtual void Draw(TSurfaceCanvas& canvas, int x, int y);

private:
    void Changed(const TpsRect& r) const {
        if (OnChanged) OnChanged(r);
    }

    QImage Background;
    TSurfaceCanvas* Target;
    QImage Picture;
    int X = 0, Y = 0;
    bool IsShown = false;
};

class TpsAlphaBlendedMovableBitmap : public TpsMovableBitmap {
public:
    using TpsMovableBitmap::TpsMovableBitmap;

protected:
    void Draw(TSurfaceCanvas& canvas, int x, int y) override;
};

class TpsSelectionFrameMovableBitmap : public TpsMovableBitmap {
public:
    using TpsMovableBitmap::TpsMovableBitmap;

protected:
    void Draw(TSurfaceCanvas& canvas, int x, int y) override;
};

// A dotted black vertical line in every column (a table column being resized).
class TpsVerticalResizingBar : public TpsMovableBitmap {
public:
    TpsVerticalResizingBar(TSurfaceCanvas* canvas, int width, int height);
};

class TpsImageResizingObject {
public:
    // The graphic may be null (a dotted outline is shown instead).
    TpsImageResizingObject(TpsAbstractCanvas* canvas, QImage graphic, int opacityPercent);
    ~TpsImageResizingObject();
    TpsImageResizingObject(const TpsImageResizingObject&) = delete;
    TpsImageResizingObject& operator=(const TpsImageResizingObject&) = delete;
    void Show(const TpsRect& r);
    void Hide();
    int Alpha() const { return AlphaValue; }
    bool Shown() const { return IsShown; }
    TpsOverlayChanged OnChanged;

private:
    TpsAbstractCanvas* Target;
    QImage Graphic;
    int AlphaValue;
    bool IsShown = false;
    TpsRect Current;
    QImage Background;
};

} // namespace vorn
