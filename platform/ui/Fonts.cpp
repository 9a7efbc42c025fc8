// Font name table, 96 DPI point conversion and per-character text metrics.

#include "platform/ui/Fonts.h"

#include <array>
#include <cmath>
#include <utility>

#include "platform/text/Utf8.h"

namespace vorn {

namespace {

// Turns font specs into QFonts and measures text one character at a time. Names are lowered for
// the family table lookup, and text is decoded to code points whose cached widths are added up.
// Lowering touches ASCII letters only, so it does not depend on the locale.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

} // namespace

std::string ResolveFontFamily(std::string_view name) {
    static const std::array<std::pair<const char*, const char*>, 4> table{{
        {"times new roman", "DejaVu Serif"},
        {"arial", "DejaVu Sans"},
        {"verdana", "DejaVu Sans"},
        {"courier new", "DejaVu Sans Mono"},
    }};
    const std::string key = Lower(name);
    for (const auto& [from, to] : table)
        if (key == from) return to;
    return std::string(name);
}

std::u32string TextChars(std::string_view text) {
    std::u32string chars;
    for (size_t pos = 0; pos < text.size();) {
        char32_t c;
        // The decoder's return value is the step to the next character, so it must be at least 1
        // for the loop to end.
        pos += DecodeUtf8(text, pos, c);
        chars.push_back(c == Utf8Invalid ? U'\uFFFD' : c);
    }
    return chars;
}

int PointsToPixels(double points) {
    // 12 points give 16 pixels and 10 give 13 (13.33). A tie goes to the even number: 1.875 points
    // are 2.5 pixels and give 2.
    return static_cast<int>(std::nearbyint(points * 96.0 / 72.0));
}

QFont MakeQFont(const TFontSpec& spec) {
    QFont font(QString::fromStdString(ResolveFontFamily(spec.Name)));
    // Qt rejects a pixel size of zero or less, so such heights become 1.
    font.setPixelSize(spec.PixelHeight > 0 ? spec.PixelHeight : 1);
    font.setBold(spec.Bold);
    font.setItalic(spec.Italic);
    font.setUnderline(spec.Underline);
    font.setStrikeOut(spec.StrikeOut);
    font.setKerning(false);
    return font;
}

TTextMeasure::TTextMeasure(const QFont& font) : Measured(font), Metrics(font) {}

int TTextMeasure::CharWidth(char32_t c) const {
    // The font never changes after construction, so a stored width stays valid.
    auto it = Widths.find(c);
    if (it != Widths.end()) return it->second;
    const char32_t one[1] = {c};
    const int w = Metrics.horizontalAdvance(QString::fromUcs4(one, 1));
    Widths.emplace(c, w);
    return w;
}

// The extra is added after the last character as well: two characters with an extra of 3 gain 6.
int TTextMeasure::TextWidth(std::string_view text, int extraPerChar) const {
    int width = 0;
    for (char32_t c : TextChars(text))
        width += CharWidth(c) + extraPerChar;
    return width;
}

} // namespace vorn
