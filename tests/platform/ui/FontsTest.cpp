// Fonts: the fixed name table, 96 DPI points, and widths that are the sums of character widths.

#include "platform/ui/Fonts.h"

#include <gtest/gtest.h>

#include <QFontInfo>

#include "tests/support/QtGui.h"

namespace vorn {
namespace {

// Checks the path from a requested font name and size to measured text. Names are resolved through
// the table first, sizes become pixels, and a font specification is turned into a Qt font whose
// widths are then added up. The tests that create real fonts need the Qt GUI set up beforehand and
// the DejaVu families installed.
TEST(FontsTest, ClassicNamesMapOntoDejaVu) {
    const std::pair<const char*, const char*> cases[] = {
        {"Times New Roman", "DejaVu Serif"},
        {"times new roman", "DejaVu Serif"},
        {"Arial", "DejaVu Sans"},
        {"VERDANA", "DejaVu Sans"},
        {"Courier New", "DejaVu Sans Mono"},
        {"Tahoma", "Tahoma"},
        {"Arial Black", "Arial Black"},
        {"", ""},
    };
    // Case is ignored, but the whole name must match: "Arial Black" is not taken for "Arial".
    // Unlisted and empty names come back unchanged.
    for (const auto& [from, to] : cases)
        EXPECT_EQ(ResolveFontFamily(from), to) << from;
}

TEST(FontsTest, PointsConvertAtNinetySixDpiHalvesToEven) {
    // Points are multiplied by 96 / 72, so 12 gives 16.
    EXPECT_EQ(PointsToPixels(12), 16);
    EXPECT_EQ(PointsToPixels(10), 13);   // 13.33
    EXPECT_EQ(PointsToPixels(7.5), 10);  // exactly 10
    EXPECT_EQ(PointsToPixels(1.875), 2); // 2.5 -> 2
    EXPECT_EQ(PointsToPixels(4.125), 6); // 5.5 -> 6
}

TEST(FontsTest, MadeFontsUseTheMappedFamilyAndPixelSize) {
    test::EnsureQtGui();
    TFontSpec spec;
    spec.Name = "Arial";
    spec.PixelHeight = 20;
    spec.Bold = true;
    const QFont font = MakeQFont(spec);
    // QFontInfo tells which family was really matched, not merely which one was asked for.
    EXPECT_EQ(QFontInfo(font).family(), "DejaVu Sans");
    EXPECT_EQ(font.pixelSize(), 20);
    EXPECT_TRUE(font.bold());
    // With kerning on, a pair of letters could be narrower than its two widths together, and the
    // sums in the next test would fail.
    EXPECT_FALSE(font.kerning());
}

TEST(FontsTest, TextWidthIsTheSumOfCharacterWidths) {
    test::EnsureQtGui();
    for (const char* family : {"Times New Roman", "Verdana", "Courier New"}) {
        TFontSpec spec;
        spec.Name = family;
        spec.PixelHeight = 17;
        const TTextMeasure m(MakeQFont(spec));
        // "AV" and "To" are kerned pairs in these fonts; "fi" may form a ligature.
        const std::string text = "AVATo fi Wä€";
        int sum = 0;
        for (char32_t c : TextChars(text))
            sum += m.CharWidth(c);
        EXPECT_EQ(m.TextWidth(text), sum) << family;
        // The spacing of -1 applies to each of the twelve characters, the last one included.
        // Characters are counted, not bytes: the text takes 15 bytes in UTF-8.
        EXPECT_EQ(m.TextWidth(text, -1), sum - 12) << family;
        EXPECT_GT(m.CharWidth(U'W'), 0);
        EXPECT_EQ(m.Height(), m.Ascent() + m.Descent());
    }
}

} // namespace
} // namespace vorn
