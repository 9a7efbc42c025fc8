// The raster canvas: end pixels left out, the dotted pattern, the inverting pen, clipping and text
// drawn at the measured character positions.

#include "platform/ui/SurfaceCanvas.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Fonts.h"
#include "platform/ui/Surface.h"
#include "tests/support/QtGui.h"

namespace vorn {
namespace {

// Draws on small raster images and compares the pixels, row by row as text or image against image.
// The fixture's tests share one 10 by 6 image and one canvas, whose pen, brush and clip keep their
// settings between drawing calls, so each case wipes the image and sets what it depends on. The
// text tests build their own canvas and start Qt's GUI first, since fonts need it. They take as
// reference the same text drawn in pieces, a QPainter drawing, or a fresh measurement of the same
// font. Colours hold red in the lowest byte.
constexpr uint32_t White = 0xFFFFFF, Black = 0, Red = 0x0000FF;

// One character per pixel of a row: '#' for the colour, '.' for white, '?' for anything else.
std::string Row(const QImage& image, int y, uint32_t colour = Black) {
    std::string out;
    for (int x = 0; x < image.width(); ++x) {
        const uint32_t p = SurfacePixel(image, x, y);
        // The asked colour is compared first, so asking for white would give '#', not '.'.
        out += p == colour ? '#' : p == White ? '.' : '?';
    }
    return out;
}

// The image is declared before the canvas, so it is built first and destroyed last; the canvas
// holds its address throughout.
class SurfaceCanvasTest : public ::testing::Test {
protected:
    SurfaceCanvasTest() : image(NewSurfaceImage(10, 6)) { canvas.SetHandle(&image); }
    QImage image;
    TSurfaceCanvas canvas;
};

// A line covers its start pixel and stops before its end: 1 to 6 paints columns 1 to 5, while 6 to
// 1 paints 6 down to 2. Dots count from the start, so 1 to 8 paints 1, 3, 5 and 7. Equal ends
// paint nothing.
TEST_F(SurfaceCanvasTest, LinesLeaveOutTheirEndPixel) {
    struct Case {
        TPenStyle style;
        int x0, x1;
        const char* row;
    } cases[] = {
        {TPenStyle::Solid, 1, 6, ".#####...."}, {TPenStyle::Solid, 6, 1, "..#####..."},
        {TPenStyle::Dot, 1, 8, ".#.#.#.#.."},   {TPenStyle::Dot, 0, 1, "#........."},
        {TPenStyle::Solid, 3, 3, ".........."}, {TPenStyle::Clear, 0, 9, ".........."},
    };
    for (const Case& c : cases) {
        image.fill(Qt::white);
        canvas.Pen.Style = c.style;
        canvas.MoveTo(c.x0, 2);
        canvas.LineTo(c.x1, 2);
        EXPECT_EQ(Row(image, 2), c.row) << c.x0 << ".." << c.x1;
        // The pen lands on the pixel left out, even with a clear pen, so a following LineTo starts
        // there and joined lines paint the corner once.
        EXPECT_EQ(canvas.PenPos(), QPoint(c.x1, 2));
    }
    image.fill(Qt::white);
    canvas.Pen.Style = TPenStyle::Solid;
    canvas.MoveTo(4, 0);
    canvas.LineTo(4, 4);
    for (int y = 0; y < 6; ++y)
        EXPECT_EQ(Row(image, y), y < 4 ? "....#....." : "..........") << y;
}

// Borders cut by the clip or the surface's edge keep their dotted pattern's phase, in either
// direction, and leave nothing outside.
TEST_F(SurfaceCanvasTest, ClippedStraightLinesKeepTheirPattern) {
    // The phase counts from the line's own start, not from the first visible pixel. From -5 the
    // dots fall on odd columns, from -4 on even ones. From 1 to 9 under a clip of columns 4 to 6,
    // the dots 1, 3, 5 and 7 leave just 5; from 8 down to 0 they leave 6 and 4. The last clip
    // covers row 3 alone, so the line on row 2 vanishes.
    struct Case {
        TPenStyle style;
        int x0, x1;
        std::optional<QRect> clip;
        const char* row;
    } cases[] = {
        {TPenStyle::Dot, -5, 20, std::nullopt, ".#.#.#.#.#"},
        {TPenStyle::Dot, -4, 20, std::nullopt, "#.#.#.#.#."},
        {TPenStyle::Dot, 20, -4, std::nullopt, "#.#.#.#.#."},
        {TPenStyle::Dot, 1, 9, QRect(4, 0, 3, 6), ".....#...."},
        {TPenStyle::Dot, 8, 0, QRect(4, 0, 3, 6), "....#.#..."},
        {TPenStyle::Solid, -3, 30, QRect(2, 2, 4, 1), "..####...."},
        {TPenStyle::Solid, 0, 9, QRect(2, 3, 4, 1), ".........."},
    };
    for (const Case& c : cases) {
        image.fill(Qt::white);
        canvas.SetClipRect(c.clip);
        canvas.Pen.Style = c.style;
        canvas.MoveTo(c.x0, 2);
        canvas.LineTo(c.x1, 2);
        EXPECT_EQ(Row(image, 2), c.row) << c.x0 << ".." << c.x1;
        for (int y : {1, 3})
            EXPECT_EQ(Row(image, y), "..........") << c.x0 << ".." << c.x1;
    }
    canvas.SetClipRect(std::nullopt);
    image.fill(Qt::white);
    canvas.Pen.Style = TPenStyle::Dot;
    // Starts below the surface and runs upward past its top: the dots at 9, 7, 5, 3 and 1 leave
    // the odd rows 1, 3 and 5 painted.
    canvas.MoveTo(3, 9);
    canvas.LineTo(3, -9);
    for (int y = 0; y < 6; ++y)
        EXPECT_EQ(Row(image, y), y % 2 ? "...#......" : "..........") << y;
}

// The row starts with three red pixels and goes on white; the inverting line covers columns 0 to
// 5. Red 0x0000FF becomes 0xFFFF00 and white becomes black, so each Row call sees one half as '#'
// and the other as '?'. Inverting the same pixels twice gives back the first picture.
TEST_F(SurfaceCanvasTest, NotModeInvertsAndRestoresOnASecondPass) {
    image.fill(Qt::white);
    canvas.FillRect(0, 0, 3, 6); // brush white: nothing visible
    canvas.Brush.Color = Red;
    canvas.FillRect(0, 0, 3, 6);
    const QImage before = image.copy();
    canvas.Pen.Mode = TPenMode::Not;
    canvas.Pen.Color = Red; // ignored by the inverting pen
    canvas.MoveTo(0, 1);
    canvas.LineTo(6, 1);
    EXPECT_EQ(Row(image, 1, 0xFFFF00), "###???....") << "red inverted is cyan";
    EXPECT_EQ(Row(image, 1, Black), "???###....");
    canvas.MoveTo(0, 1);
    canvas.LineTo(6, 1);
    EXPECT_EQ(image, before);
}

TEST_F(SurfaceCanvasTest, RectangleOutlinesWithThePenAndFillsWithTheBrush) {
    image.fill(Qt::white);
    canvas.Brush.Color = Red;
    // Right and bottom are exclusive: the outline takes columns 1 to 5 and rows 1 to 4, leaving
    // columns 2 to 4 of row 2 for the red brush.
    canvas.Rectangle(1, 1, 6, 5);
    EXPECT_EQ(Row(image, 0), "..........");
    EXPECT_EQ(Row(image, 1), ".#####....");
    EXPECT_EQ(Row(image, 2, Red), ".?###?....");
    EXPECT_EQ(Row(image, 4), ".#####....");
    EXPECT_EQ(Row(image, 5), "..........");
    image.fill(Qt::white);
    canvas.Brush.Color = Black;
    // The frame is one pixel wide and leaves its middle alone, hence the white pixel in row 1.
    canvas.FrameRect(0, 0, 3, 3);
    EXPECT_EQ(Row(image, 0), "###.......");
    EXPECT_EQ(Row(image, 1), "#.#.......");
}

TEST_F(SurfaceCanvasTest, ClippingKeepsDrawingInsideAndSurvivesReattaching) {
    image.fill(Qt::white);
    canvas.Brush.Color = Black;
    canvas.SetClipRect(QRect(2, 0, 3, 6));
    canvas.FillRect(0, 0, 10, 6);
    EXPECT_EQ(Row(image, 3), "..###.....");
    QImage other = NewSurfaceImage(10, 6);
    // The clip belongs to the canvas, not to the image, so columns 2 to 4 still bound the fill on
    // the new surface.
    canvas.SetHandle(&other);
    canvas.FillRect(0, 0, 10, 6);
    EXPECT_EQ(Row(other, 0), "..###.....");
    canvas.SetClipRect(std::nullopt);
    canvas.FillRect(0, 0, 10, 6);
    EXPECT_EQ(Row(other, 0), "##########");
    // The second image dies with this test body, before the fixture's canvas, so it is detached
    // here. Without a surface, CopyPixels gives a null image.
    canvas.SetHandle(nullptr);
    EXPECT_TRUE(canvas.CopyPixels(0, 0, 2, 2).isNull());
}

// Drawing the word at once must match drawing it letter by letter, each advanced by its own
// extent. Pairs such as "AV" are ones that fonts often kern; kerning them in the whole word would
// break the match, and so would leaving the extra spacing out of the extent.
TEST(SurfaceCanvasText, TextIsDrawnAtTheMeasuredCharacterPositions) {
    test::EnsureQtGui();
    QImage whole = NewSurfaceImage(120, 30), pieces = NewSurfaceImage(120, 30);
    TSurfaceCanvas canvas;
    canvas.Font.Name = "Arial";
    canvas.Font.PixelHeight = 18;
    for (int extra : {0, 3, -1}) {
        whole.fill(Qt::white);
        pieces.fill(Qt::white);
        canvas.SetCharacterExtra(extra);
        canvas.SetHandle(&whole);
        canvas.TextOut(2, 4, "AVAToW");
        canvas.SetHandle(&pieces);
        int x = 2;
        for (const char* piece : {"A", "V", "A", "T", "o", "W"}) {
            canvas.TextOut(x, 4, piece);
            x += canvas.TextExtent(piece).width();
        }
        EXPECT_EQ(whole, pieces) << "extra " << extra;
        EXPECT_EQ(canvas.TextExtent("AVAToW").width(), x - 2);
    }
    canvas.SetHandle(nullptr);
}

// Blanks are left out of the drawing: the surface must be as Qt draws the whole text, blanks and
// all, and the letters after them where they stand.
TEST(SurfaceCanvasText, BlanksDrawAsQtDrawsThem) {
    test::EnsureQtGui();
    QImage ours = NewSurfaceImage(160, 30), qts = NewSurfaceImage(160, 30);
    TSurfaceCanvas canvas;
    for (const char* family : {"Arial", "DejaVu Serif"})
        for (const char* text : {"A B", "\xC2\xA0", " ", "W\xC2\xA0 \xC2\xA0o", "  x  "})
            for (int lines = 0; lines < 3; ++lines) {
                canvas.Font.Name = family;
                canvas.Font.PixelHeight = 18;
                canvas.Font.Underline = lines == 1;
                canvas.Font.StrikeOut = lines == 2;
                ours.fill(Qt::white);
                qts.fill(Qt::white);
                canvas.SetHandle(&ours);
                canvas.TextOut(3, 4, text);
                {
                    // QPainter places text by its baseline, TextOut by its top, hence the added
                    // ascent. The block ends the painter before the images are compared.
                    const TTextMeasure measure(MakeQFont(canvas.Font));
                    QPainter p(&qts);
                    p.setFont(MakeQFont(canvas.Font));
                    p.setPen(Qt::black);
                    int x = 3;
                    // Steps by code point, so the two UTF-8 bytes of a no-break space advance
                    // once.
                    for (char32_t c : QString::fromUtf8(text).toStdU32String()) {
                        p.drawText(QPoint(x, 4 + measure.Ascent()), QString::fromUcs4(&c, 1));
                        x += measure.CharWidth(c);
                    }
                }
                EXPECT_EQ(ours, qts) << family << " '" << text << "' lines " << lines;
            }
    canvas.SetHandle(nullptr);
}

// The canvas keeps the metrics of the fonts it measured: each font, met again after others (and
// after more than the canvas keeps), measures as the font alone does.
TEST(SurfaceCanvasText, EachFontMeasuresAsItsOwn) {
    test::EnsureQtGui();
    TSurfaceCanvas canvas;
    auto fresh = [](const TFontSpec& font) {
        const TTextMeasure measure(MakeQFont(font));
        return std::pair(QSize(measure.TextWidth("Wij m"), measure.Height()), measure.Descent());
    };
    std::vector<TFontSpec> fonts;
    // Gives 4 sizes, 3 names and 8 styles, 96 fonts; the style's bits choose bold, italic and
    // underline, so 5 is bold and underlined.
    for (int size : {9, 13, 18, 27})
        for (const char* name : {"Arial", "Times New Roman", "Courier New"})
            for (int style = 0; style < 8; ++style) {
                TFontSpec font;
                font.Name = name;
                font.PixelHeight = size;
                font.Bold = style & 1;
                font.Italic = style & 2;
                font.Underline = style & 4;
                font.Color = static_cast<uint32_t>(style * 0x102030);
                fonts.push_back(font);
            }
    // The first pass goes forward through all 96 fonts. The second goes backward by twos, from
    // index 95 to 1, so fonts come back in another order and with other neighbours. The canvas has
    // no surface here: measuring needs none.
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < fonts.size(); i += pass + 1) {
            const TFontSpec& font = fonts[pass ? fonts.size() - 1 - i : i];
            canvas.Font = font;
            EXPECT_EQ(std::pair(canvas.TextExtent("Wij m"), canvas.TextDescent()), fresh(font))
                << font.Name << " " << font.PixelHeight << (font.Bold ? " bold" : "")
                << (font.Italic ? " italic" : "");
        }
}

// A blank leaves no ink, so the red comes from the background alone. It ends exactly at the
// extent: the cell's last pixel is red, the next column and row stay white.
TEST(SurfaceCanvasText, OpaqueTextFillsTheTextCell) {
    test::EnsureQtGui();
    QImage image = NewSurfaceImage(60, 30);
    TSurfaceCanvas canvas;
    canvas.SetHandle(&image);
    canvas.OpaqueText = true;
    canvas.Brush.Color = Red;
    canvas.TextOut(0, 0, " ");
    const QSize cell = canvas.TextExtent(" ");
    EXPECT_EQ(SurfacePixel(image, cell.width() - 1, cell.height() - 1), Red);
    EXPECT_EQ(SurfacePixel(image, cell.width(), 0), White);
    EXPECT_EQ(SurfacePixel(image, 0, cell.height()), White);
}

} // namespace
} // namespace vorn
