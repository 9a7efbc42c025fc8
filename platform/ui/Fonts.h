#pragma once
// Fonts and text metrics of the drawing layer. Font sizes are pixels (points are converted here
// at a fixed 96 DPI, never at the device's), kerning is off, and a text's width is the sum of its
// characters' widths, which the caret placement relies on. A fixed table maps the classic font
// names of documents and the default style sheet onto the DejaVu families; other names go to the
// font system as they are. Needs a QGuiApplication.

#include <QFont>
#include <QFontMetrics>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

namespace vorn {

// "Times New Roman" -> "DejaVu Serif", "Arial" and "Verdana" -> "DejaVu Sans", "Courier New" ->
// "DejaVu Sans Mono" (names compared without regard to ASCII case); any other name unchanged.
std::string ResolveFontFamily(std::string_view name);
// The characters of a UTF-8 text; a malformed byte gives U+FFFD.
std::u32string TextChars(std::string_view text);
// Points at 96 DPI, rounded half to even.
int PointsToPixels(double points);

struct TFontSpec {
    std::string Name = "Times New Roman";
    int PixelHeight = 16; // character (em) height
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
    uint32_t Color = 0; // 0x00BBGGRR
    bool operator==(const TFontSpec&) const = default;
};

// Whether two specs measure alike: every member but the colour.
inline bool SameMetrics(const TFontSpec& a, const TFontSpec& b) {
    return std::tie(a.Name, a.PixelHeight, a.Bold, a.Italic, a.Underline, a.StrikeOut) ==
           std::tie(b.Name, b.PixelHeight, b.Bold, b.Italic, b.Underline, b.StrikeOut);
}

// The QFont of a spec: family through the name table, pixel size, no kerning.
QFont MakeQFont(const TFontSpec& spec);

// Metrics of one font; character widths are cached.
class TTextMeasure {
public:
    explicit TTextMeasure(const QFont& font);
    const QFont& Font() const { return Measured; }
    int CharWidth(char32_t c) const;
    // Sum of the characters' widths plus extra after each character (UTF-8 text).
    int TextWidth(std::string_view text, int extraPerChar = 0) const;
    int Height() const { return Metrics.ascent() + Metrics.descent(); }
    int Ascent() const { return Metrics.ascent(); }
    int Descent() const { return Metrics.descent(); }

private:
    QFont Measured;
    QFontMetrics Metrics;
    mutable std::unordered_map<char32_t, int> Widths;
};

} // namespace vorn
