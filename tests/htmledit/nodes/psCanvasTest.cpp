// The scroll canvas on QImages: CSS border pixels, the clip stack, view translation, shadow frames,
// overlays that leave no trace, bitmap blending and alpha values, and text measured per character.

#include "htmledit/nodes/psCanvas.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "htmledit/css/psStyleStack.h"
#include "platform/ui/Surface.h"
#include "tests/support/QtGui.h"

namespace vorn {
namespace {

// Draws with the canvas classes on in-memory images and checks the result pixel by pixel, mostly
// as small character pictures or against an untouched copy. Tests on the fixture attach its canvas
// to its image, draw in view or document coordinates, then read the image back. The canvas paints
// through a pointer to that image, so painting has to be begun before drawing and the handle
// dropped before the image goes. The text tests measure through the canvas font and the letter
// spacing it remembers, and the scroll bar test needs no canvas at all.
constexpr TpsColor White = 0xFFFFFF, Black = 0, Red = 0x0000FF, Green = 0x00FF00;

// The image as rows of characters: the mapped colours, '?' for any other.
std::vector<std::string> Picture(const QImage& image, const std::map<TpsColor, char>& legend) {
    std::vector<std::string> rows;
    for (int y = 0; y < image.height(); ++y) {
        std::string row;
        for (int x = 0; x < image.width(); ++x) {
            // Colours are plain integers with red in the low byte (Red is 0x0000FF) and the lookup
            // is exact, so a blended or slightly wrong shade shows as '?' instead of passing for a
            // near colour.
            auto it = legend.find(SurfacePixel(image, x, y));
            row += it == legend.end() ? '?' : it->second;
        }
        rows.push_back(row);
    }
    return rows;
}

// A surface with a pattern that shows any misplaced pixel.
QImage Patterned(int w, int h) {
    QImage image = NewSurfaceImage(w, h);
    // Red depends on the column alone and green on the row alone. As 7 and 11 are odd, neither
    // value repeats within 256 steps: column 37 gives 259 % 256 = 3, which no other column of a
    // 40-wide image has. From 256 on, whole columns and rows would repeat and a shift by that much
    // would go unseen.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x * 7 % 256, y * 11 % 256, (x * y) % 256));
    return image;
}

class CanvasTest : public ::testing::Test {
protected:
    // Puts a fresh white image behind the canvas. The canvas keeps the address of the member, so
    // the image is assigned before BeginPaint, and a test that attaches again calls EndPaint
    // first.
    void Attach(int w, int h) {
        image = NewSurfaceImage(w, h);
        canvas.SetViewSize(w, h);
        canvas.BeginPaint(&image);
    }
    // Lets a test end with painting still begun: the canvas lets go of the image before either
    // member is destroyed.
    void TearDown() override { canvas.SetHandle(nullptr); }
    QImage image;
    TpsScrollCanvas canvas;
};

// Box edges are inclusive, so {1, 1, 8, 5} is columns 1 to 8 and rows 1 to 5, and side records run
// left, top, right, bottom. Margins {1, 1, 2, 0} shrink that box to columns 2 to 6 and rows 2 to
// 5. Widths {1, 2, 3, 1} fill column 1, rows 1 and 2, columns 6 to 8 and row 5. In the dotted case
// the top paints columns 2, 4 and 6 of two rows, and the left side rows 1 and 3.
TEST_F(CanvasTest, DrawBordersPixelTables) {
    struct Case {
        const char* what;
        int style;
        TpsSides margins, widths;
        std::vector<std::string> expected;
    } cases[] = {
        {"left side alone draws no corner and stays in the box",
         cbsSolid,
         {},
         {2, 0, 0, 0},
         {"..........", ".##.......", ".##.......", ".##.......", ".##.......", ".##.......", ".........."}},
        {"all sides, margins inset the box",
         cbsSolid,
         {1, 1, 2, 0},
         {1, 1, 1, 1},
         {"..........", "..........", "..#####...", "..#...#...", "..#...#...", "..#####...", ".........."}},
        {"widths differ per side",
         cbsSolid,
         {},
         {1, 2, 3, 1},
         {"..........", ".########.", ".########.", ".#....###.", ".#....###.", ".########.", ".........."}},
        {"dotted: one-pixel lines along the longer side, end pixels left out",
         cbsDotted,
         {},
         {1, 2, 0, 0},
         {"..........", ".##.#.#...", "..#.#.#...", ".#........", "..........", "..........", ".........."}},
        {"double is filled with the background colour",
         cbsDouble,
         {},
         {1, 0, 0, 0},
         {"..........", ".g........", ".g........", ".g........", ".g........", ".g........", ".........."}},
        {"no width draws nothing", cbsSolid, {}, {0, 0, 0, 0}, std::vector<std::string>(7, "..........")},
    };
    for (const Case& c : cases) {
        Attach(10, 7);
        // Pen and brush start green while the border colour is black, so a call that left its own
        // colour behind would fail the checks after the picture.
        canvas.Pen().Color = Green;
        canvas.Brush().Color = Green;
        canvas.DrawBorders({1, 1, 8, 5}, c.margins, c.style, Green, Black, c.widths);
        EXPECT_EQ(Picture(image, {{White, '.'}, {Black, '#'}, {Green, 'g'}}), c.expected) << c.what;
        // Pen and brush come back as they were.
        EXPECT_EQ(canvas.Pen().Color, Green);
        EXPECT_EQ(canvas.Pen().Style, TPenStyle::Solid);
        EXPECT_EQ(canvas.Brush().Style, TBrushStyle::Solid);
        canvas.EndPaint();
    }
}

// A pushed rectangle replaces the one below it and is not intersected with it: the black fill
// reaches view columns 3 to 8 although the first clip ends at column 4. Popping brings the first
// clip back, so red lands on columns 1 to 4 and rows 1 to 3. View coordinates are the given ones
// minus the origin, for example 103 - 100 = 3.
TEST_F(CanvasTest, ClipStackAndViewTranslation) {
    Attach(10, 6);
    canvas.SetViewOrigin(100, 50);
    canvas.Brush().Color = Black;
    canvas.PushClipRect(101, 51, 104, 53);
    canvas.PushClipRect(103, 50, 108, 55);
    canvas.FillRect(100, 50, 109, 55);
    canvas.Brush().Color = Red;
    canvas.PopClipRect();
    canvas.FillRect(100, 50, 109, 55);
    canvas.Brush().Color = Green;
    canvas.PopClipRect(); // the last one: no clipping at all
    EXPECT_EQ(canvas.ClipDepth(), 0);
    canvas.FillRect(100, 55, 109, 90); // clamped to the view
    EXPECT_EQ(Picture(image, {{White, '.'}, {Black, '#'}, {Red, 'r'}, {Green, 'g'}}),
              (std::vector<std::string>{"...######.", ".rrrr####.", ".rrrr####.", ".rrrr####.", "...######.",
                                        "gggggggggg"}));
}

TEST_F(CanvasTest, ShadowFramePixels) {
    Attach(10, 9);
    canvas.Brush().Color = Red;
    // The frame runs one pixel outside the given box, on columns 1 to 6 and rows 1 to 5. The
    // shadow is the same outline shifted by two, seen as columns 7 and 8 from row 3 down and rows
    // 6 and 7 from column 3 on. The inside stays white, so the red brush is not used to fill it.
    canvas.DrawShadowFrame({2, 2, 5, 4});
    EXPECT_EQ(canvas.Brush().Color, Red);
    EXPECT_EQ(Picture(image, {{White, '.'}, {Black, '#'}}),
              (std::vector<std::string>{"..........", ".######...", ".#....#...", ".#....###.", ".#....###.",
                                        ".########.", "...######.", "...######.", ".........."}));
}

TEST_F(CanvasTest, FrameLinesAndRectangleKeepThePlatformEndRule) {
    Attach(8, 6);
    // Unlike Rectangle below, this call includes its right and bottom edges: columns 1 to 5 and
    // rows 1 to 4 are outlined.
    canvas.DrawFrameLines({1, 1, 5, 4});
    canvas.Brush().Style = TBrushStyle::Clear;
    canvas.Rectangle(6, 0, 8, 3); // right and bottom excluded: columns 6..7, rows 0..2
    EXPECT_EQ(
        Picture(image, {{White, '.'}, {Black, '#'}}),
        (std::vector<std::string>{"......##", ".#######", ".#...###", ".#...#..", ".#####..", "........"}));
}

// Every BeginPaint needs its own EndPaint, even one for the surface already in use. With the one
// in Attach there are three here, and the handle becomes null at the third EndPaint and not
// before.
TEST_F(CanvasTest, NestedBeginPaintSharesTheSurfaceAndRestoresTheOuterOne) {
    Attach(4, 4);
    QImage other = NewSurfaceImage(4, 4);
    canvas.BeginPaint(&image); // the same surface again: one painter
    canvas.BeginPaint(&other);
    EXPECT_EQ(canvas.Handle(), &other);
    canvas.EndPaint();
    EXPECT_EQ(canvas.Handle(), &image);
    canvas.Brush().Color = Black;
    // Inclusive edges make this a fill of exactly one pixel.
    canvas.FillRect(0, 0, 0, 0);
    EXPECT_EQ(SurfacePixel(image, 0, 0), Black);
    canvas.EndPaint();
    canvas.EndPaint();
    EXPECT_EQ(canvas.Handle(), nullptr);

    class TPlain : public TpsAbstractCanvas {
    public:
        // The abstract canvas can be built on a platform canvas but has no surface switching of
        // its own: a subclass that does not supply it gets an assertion from both calls.
        TPlain() : TpsAbstractCanvas(std::make_unique<TpsCompatibleCanvas>()) {}
    } plain;
    EXPECT_THROW(plain.BeginPaint(&image), EpsAssertionFailure);
    EXPECT_THROW(plain.EndPaint(), EpsAssertionFailure);
}

// A movable bitmap saves what it covers and puts it back when it moves, hides or dies. Each kind
// has to pass the same steps, so a new kind needs just one more entry in the table.
TEST_F(CanvasTest, MovableBitmapsLeaveNoTrace) {
    const QImage original = Patterned(30, 20);
    QImage block = NewSurfaceImage(6, 4, Red);
    struct Case {
        const char* what;
        std::function<std::unique_ptr<TpsMovableBitmap>(TSurfaceCanvas*)> make;
    } cases[] = {
        {"plain", [&](TSurfaceCanvas* c) { return std::make_unique<TpsMovableBitmap>(c, block); }},
        {"alpha",
         [&](TSurfaceCanvas* c) { return std::make_unique<TpsAlphaBlendedMovableBitmap>(c, block); }},
        {"frame",
         [&](TSurfaceCanvas* c) { return std::make_unique<TpsSelectionFrameMovableBitmap>(c, block); }},
        {"resize bar", [](TSurfaceCanvas* c) { return std::make_unique<TpsVerticalResizingBar>(c, 3, 10); }},
    };
    for (const Case& c : cases) {
        QImage surface = original.copy();
        TSurfaceCanvas target;
        target.SetHandle(&surface);
        auto moving = c.make(&target);
        moving->MoveTo(5, 5);
        EXPECT_NE(surface, original) << c.what;
        // Moved by one pixel: the same as drawn there from the start.
        moving->MoveTo(6, 5);
        QImage fresh = original.copy();
        {
            // A second bitmap shown once at the same place gives the picture to expect. A
            // one-pixel move overlaps the old place, so a background saved before the old image
            // was taken away would carry its pixels along and differ here. The scope ends the
            // bitmap before its canvas.
            TSurfaceCanvas freshCanvas;
            freshCanvas.SetHandle(&fresh);
            auto once = c.make(&freshCanvas);
            once->MoveTo(6, 5);
            EXPECT_EQ(surface, fresh) << c.what;
            once->Hide();
        }
        moving->MoveTo(20, 12); // far away: no overlap
        moving->MoveTo(21, 13);
        moving->Hide();
        EXPECT_EQ(surface, original) << c.what;
        // Showing again after Hide has to save the background anew, as the spot is a different
        // one.
        moving->MoveTo(1, 1);
        moving.reset(); // destruction hides it
        EXPECT_EQ(surface, original) << c.what;
        target.SetHandle(nullptr);
    }
    TSurfaceCanvas target;
    EXPECT_THROW(TpsMovableBitmap(&target, QImage()), EpsAssertionFailure);
    EXPECT_THROW(TpsMovableBitmap(nullptr, block), EpsAssertionFailure);
}

// Rectangles are in document coordinates: with the origin at (10, 20), {12, 22, 20, 28} starts at
// view pixel (2, 2). The first two overlap, the third lies apart. Without a graphic the preview
// still has to draw something, which the check for a changed image proves.
TEST_F(CanvasTest, ResizePreviewRestoresTheCanvasExactly) {
    const QImage original = Patterned(40, 30);
    for (bool withGraphic : {true, false}) {
        image = original.copy();
        canvas.SetViewSize(40, 30);
        canvas.SetViewOrigin(10, 20); // document coordinates
        canvas.BeginPaint(&image);
        {
            TpsImageResizingObject preview(&canvas, withGraphic ? NewSurfaceImage(5, 5, Red) : QImage(), 50);
            preview.Show({12, 22, 20, 28});
            EXPECT_NE(image, original);
            preview.Show({13, 22, 21, 29});
            preview.Show({30, 40, 45, 45});
            preview.Hide();
            EXPECT_EQ(image, original) << withGraphic;
            // Left showing on purpose, so that the end of the scope tests the destructor. The
            // preview has to go before EndPaint, while the canvas still has its surface.
            preview.Show({11, 21, 15, 25});
        }
        EXPECT_EQ(image, original) << withGraphic;
        canvas.EndPaint();
        canvas.SetViewOrigin(0, 0);
    }
}

// Percent is held to 0 to 100 and scaled by 255 / 100, with exact halves going to the even
// neighbour: 50 gives 127.5 and becomes 128, but 30 gives 76.5 and becomes 76. Plain rounding up
// would turn 30 into 77 and 70 into 179.
TEST(BitmapFunctionsTest, OpacityBecomesAlphaWithExactRounding) {
    const std::pair<int, int> cases[] = {{50, 128}, {100, 255}, {150, 255}, {0, 0},    {-5, 0},
                                         {1, 3},    {10, 26},   {30, 76},   {70, 178}, {99, 252}};
    for (const auto& [percent, alpha] : cases) {
        EXPECT_EQ(OpacityToAlpha(percent), alpha) << percent;
        TpsScrollCanvas canvas;
        EXPECT_EQ(TpsImageResizingObject(&canvas, QImage(), percent).Alpha(), alpha);
    }
}

// The percentage is the share of the second image, and both products are cut before they are
// added. At 33 the blue channel is 101 * 67 / 100 = 67 plus 50 * 33 / 100 = 16, so 83; cutting
// after the sum would give 84. Tinting follows the same rule with one colour as the second image:
// 80 + 51 = 131.
TEST(BitmapFunctionsTest, BlendRoundsEachTermDown) {
    QImage first = NewSurfaceImage(3, 2, RgbColor(255, 0, 101));
    QImage second = NewSurfaceImage(3, 2, RgbColor(0, 255, 50));
    EXPECT_EQ(BlendBitmaps(first, second, 0), first);
    EXPECT_EQ(BlendBitmaps(first, second, 100), second);
    const QImage half = BlendBitmaps(first, second, 50);
    EXPECT_EQ(half.size(), QSize(3, 2));
    EXPECT_EQ(SurfacePixel(half, 2, 1), RgbColor(127, 127, 75));
    EXPECT_EQ(SurfacePixel(BlendBitmaps(first, second, 33), 0, 0), RgbColor(170, 84, 83));
    EXPECT_EQ(SurfacePixel(TintBitmap(first, RgbColor(0, 0, 255), 20), 0, 0), RgbColor(204, 0, 131));
    const QImage stretched = GraphicToBitmap(first, 6, 1);
    EXPECT_EQ(stretched.size(), QSize(6, 1));
    EXPECT_EQ(SurfacePixel(stretched, 5, 0), RgbColor(255, 0, 101));
    // A size of -1 keeps the image's own, here the width of 3.
    EXPECT_EQ(GraphicToBitmap24(first, -1, 7).size(), QSize(3, 7));
    EXPECT_TRUE(GraphicToBitmap24(QImage(), -1, -1).isNull());
}

TEST(BitmapFunctionsTest, AlphaDrawingMixesWithTheBackground) {
    QImage surface = NewSurfaceImage(4, 1, White);
    TSurfaceCanvas canvas;
    canvas.SetHandle(&surface);
    AlphaBlendGraphic(NewSurfaceImage(2, 2, Black), canvas, 0, 0, 2, 1, 128);
    AlphaBlendGraphic(NewSurfaceImage(2, 2, Black), canvas, 2, 0, 1, 1, 255);
    canvas.SetHandle(nullptr);
    const uint32_t mixed = SurfacePixel(surface, 0, 0);
    // Black at alpha 128 over white leaves 255 - 128 = 127; one step of tolerance allows for the
    // rounding of the blend.
    EXPECT_NEAR(int(mixed & 0xFF), 127, 1);
    EXPECT_EQ(SurfacePixel(surface, 1, 0), mixed);
    EXPECT_EQ(SurfacePixel(surface, 2, 0), Black);
    EXPECT_EQ(SurfacePixel(surface, 3, 0), White);
}

// Text is measured character by character, so kerning between pairs such as "AV" must not change
// the total; a layout that adds up single widths depends on this. The accented letter checks that
// the UTF-8 text is counted by characters and not by bytes.
TEST(CanvasTextTest, ExtentIsTheSumOfCharactersAndSpacingMayBeNegative) {
    test::EnsureQtGui();
    TpsScrollCanvas canvas;
    canvas.Font().Name = "Verdana";
    canvas.Font().PixelHeight = 15;
    for (int spacing : {0, 2, -1}) {
        canvas.SetLetterSpacing(spacing);
        int sum = 0;
        for (char32_t c : std::u32string(U"Toward AVA é"))
            sum += canvas.CharExtent(c).X;
        EXPECT_EQ(canvas.TextWidth("Toward AVA é"), sum) << spacing;
        EXPECT_EQ(canvas.TextHeight("x"), canvas.CharExtent(U'x').Y);
    }
    // The loop ended with spacing -1, so setting -1 again must be answered from the remembered
    // value.
    const int calls = canvas.PlatformCanvas().CharacterExtraCalls();
    canvas.SetLetterSpacing(-1);
    EXPECT_EQ(canvas.PlatformCanvas().CharacterExtraCalls(), calls) << "unchanged spacing makes no call";
    QImage surface = NewSurfaceImage(10, 10);
    canvas.BeginPaint(&surface); // a new surface makes the spacing unknown
    canvas.SetLetterSpacing(-1);
    EXPECT_EQ(canvas.PlatformCanvas().CharacterExtraCalls(), calls + 1);
    canvas.EndPaint();
}

TEST(CanvasTextTest, StylesSetTheCanvasFont) {
    TpsScrollCanvas canvas;
    // The style side writes through this object straight into the canvas font, with no separate
    // apply step in this test.
    TpsCanvasFont& font = canvas.StyleFont();
    font.SetName("Courier New");
    font.SetBold(true);
    font.SetPixelHeight(21);
    font.SetColor(RgbColor(1, 2, 3));
    EXPECT_EQ(canvas.Font().Name, "Courier New");
    EXPECT_TRUE(canvas.Font().Bold);
    EXPECT_EQ(canvas.Font().PixelHeight, 21);
    EXPECT_EQ(canvas.Font().Color, RgbColor(1, 2, 3));
    EXPECT_TRUE(canvas.PlatformCanvas().OpaqueText);
}

TEST(CanvasTextTest, TheDefaultSheetDrawsInTheMappedFonts) {
    test::EnsureQtGui();
    TpsStyleSheet sheet;
    ImportCssIntoSheet(sheet, DefaultStyleSheetCss(), 0);
    TpsStyleContextTree tree(&sheet);
    TpsStyleStack stack(&tree);
    TpsScrollCanvas canvas;
    stack.BindCanvas(&canvas.StyleFont());
    stack.ApplyToCanvas();
    // QFontInfo reports the family Qt really picked, not the one asked for, so this also needs
    // that font to be available on the machine.
    EXPECT_EQ(QFontInfo(MakeQFont(canvas.Font())).family(), "DejaVu Serif");
    EXPECT_EQ(MakeQFont(canvas.Font()).pixelSize(), 16); // 12pt at 96 DPI
    const int plain = canvas.TextWidth("Wm");
    // After the first ApplyToCanvas the bound stack passes pushes and pops on to the canvas font
    // by itself.
    stack.PushStyle(sheet.IndexOfName("b"));
    EXPECT_TRUE(canvas.Font().Bold);
    EXPECT_GT(canvas.TextWidth("Wm"), plain);
    stack.Pop();
    EXPECT_EQ(canvas.TextWidth("Wm"), plain);
}

TEST(ScrollBarTest, BaseAnswersDefaultsAndTheWrapperForwards) {
    // The base class ignores what is set and answers with fixed values, -1 standing for no
    // position.
    TpsScrollBar base(0);
    base.SetPosition(5);
    EXPECT_EQ(base.Position(), -1);
    EXPECT_FALSE(base.Visible());
    struct TFake : TpsScrollBarControl {
        int Pos = 0, Max = 0;
        bool Track = false, Shown = false, On = true;
        int Position() const override { return Pos; }
        void SetPosition(int v) override { Pos = v; }
        int Range() const override { return Max; }
        void SetRange(int v) override { Max = v; }
        bool Tracking() const override { return Track; }
        void SetTracking(bool v) override { Track = v; }
        bool Visible() const override { return Shown; }
        void SetVisible(bool v) override { Shown = v; }
        void SetEnabled(bool v) override { On = v; }
    } control;
    TpsVCLScrollBar bar(0, &control);
    bar.SetPosition(12);
    bar.SetRange(400);
    bar.SetVisible(true);
    bar.SetEnabled(false);
    EXPECT_EQ(bar.Position(), 12);
    EXPECT_EQ(control.Max, 400);
    EXPECT_TRUE(bar.Visible());
    EXPECT_FALSE(control.On);
    // The wrapper passes the enabled state on but cannot read it back, so asking for it is an
    // assertion and not a guess.
    EXPECT_THROW(bar.IsEnabled(), EpsAssertionFailure);
    EXPECT_THROW(TpsVCLScrollBar(1, nullptr), EpsAssertionFailure);
}

} // namespace
} // namespace vorn
