// Fixed tables of the editor: tag codes, colours, entities and document-changing message codes.

#include "htmledit/markup/psLookupLists.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>

#include "htmledit/base/psStrings.h"
#include "platform/text/Charset.h"
#include "platform/text/Utf8.h"

namespace vorn {

namespace {

// Holds the editor's fixed tables and the lookups over them: tag names and codes, colour names and
// values, character entities, and the message codes that count as editing. The position of a name
// in this array is its tag code, so "i" is 0 and "!--" is 30, and inserting or moving a name
// shifts the codes after it. Colour texts go through ParseCssColor, which tries each notation in
// turn, and back through ColorToCssText. Entity texts go through DecodeEntities and
// EncodeEntities, which share the tables built on first use behind HtmlCodeTable. Failed lookups
// answer with a marker such as tcUnknown, clNone or an empty string instead of throwing.
constexpr std::array<std::string_view, 38> TagNames = {
    "i",   "b",    "u",     "a",    "span",  "strong", "cite", "em",  "s",          "strike",
    "h1",  "h2",   "h3",    "h4",   "h5",    "h6",     "p",    "div", "blockquote", "ul",
    "ol",  "li",   "table", "tr",   "td",    "th",     "img",  "br",  "@cust",      "@drv",
    "!--", "body", "head",  "html", "title", "style",  "meta", "link"};

// One name with its colour; several names may share a value, and then the first entry decides
// which name is given back.
struct TColorEntry {
    std::string_view Name;
    TpsColor Value;
};

// A system colour has 0xFF in its top byte and its index in the low byte: Sys(5) is 0xFF000005.
// ResolveSystemColor takes the index out again.
constexpr TpsColor Sys(int n) {
    return 0xFF000000u | uint32_t(n);
}
// Takes the value as it is written in CSS, red first: 0xD2691E is split into 210, 105 and 30. The
// stored colour has red in its low byte, as ColorToCssText reads it, so a literal must pass
// through here and not be put into the table directly.
constexpr TpsColor Hex(uint32_t rgb) {
    return RgbColor(int(rgb >> 16), int(rgb >> 8 & 0xFF), int(rgb & 0xFF));
}

// The order matters: lookups take the first match in both directions.
constexpr TColorEntry ColorTable[] = {{"background", Sys(1)},
                                      {"activecaption", Sys(2)},
                                      {"inactivecaption", Sys(3)},
                                      {"menu", Sys(4)},
                                      {"window", Sys(5)},
                                      {"windowframe", Sys(6)},
                                      {"menutext", Sys(7)},
                                      {"windowtext", Sys(8)},
                                      {"captiontext", Sys(9)},
                                      {"activeborder", Sys(10)},
                                      {"inactiveborder", Sys(11)},
                                      {"appworkspace", Sys(12)},
                                      {"highlight", Sys(13)},
                                      {"hightlighttext", Sys(14)},
                                      {"buttonface", Sys(15)},
                                      {"buttonshadow", Sys(16)},
                                      {"graytext", Sys(17)},
                                      {"buttontext", Sys(18)},
                                      {"inactivecaptiontext", Sys(19)},
                                      {"buttonhighlight", Sys(20)},
                                      {"threeddarkshadow", Sys(21)},
                                      {"threedlightshadow", Sys(20)},
                                      {"infotext", Sys(23)},
                                      {"infobackground", Sys(24)},
                                      {"scrollbar", Sys(0)},
                                      {"threedface", Sys(15)},
                                      {"threedhighlight", Sys(22)},
                                      {"threedshadow", Sys(16)},
                                      {"transparent", clTransparent},
                                      {"black", Hex(0x000000)},
                                      {"maroon", Hex(0x800000)},
                                      {"green", Hex(0x008000)},
                                      {"olive", Hex(0x808000)},
                                      {"navy", Hex(0x000080)},
                                      {"purple", Hex(0x800080)},
                                      {"teal", Hex(0x008080)},
                                      {"gray", Hex(0x808080)},
                                      {"silver", Hex(0xC0C0C0)},
                                      {"red", Hex(0xFF0000)},
                                      {"lime", Hex(0x00FF00)},
                                      {"yellow", Hex(0xFFFF00)},
                                      {"blue", Hex(0x0000FF)},
                                      {"fuchsia", Hex(0xFF00FF)},
                                      {"aqua", Hex(0x00FFFF)},
                                      {"white", Hex(0xFFFFFF)},
                                      {"aliceblue", Hex(0xF0F8FF)},
                                      {"antiquewhite", Hex(0xFAEBD7)},
                                      {"aquamarine", Hex(0x7FFFD4)},
                                      {"azure", Hex(0xF0FFFF)},
                                      {"beige", Hex(0xF5F5DC)},
                                      {"blueviolet", Hex(0x8A2BE2)},
                                      {"brown", Hex(0xA52A2A)},
                                      {"burlywood", Hex(0xDEB887)},
                                      {"cadetblue", Hex(0x5F9EA0)},
                                      {"chartreuse", Hex(0x7FFF00)},
                                      {"chocolate", Hex(0xD2691E)},
                                      {"coral", Hex(0xFF7F50)},
                                      {"cornflowerblue", Hex(0x6495ED)},
                                      {"cornsilk", Hex(0xFFF8DC)},
                                      {"crimson", Hex(0xDC143C)},
                                      {"darkblue", Hex(0x00008B)},
                                      {"darkcyan", Hex(0x008B8B)},
                                      {"darkgoldenrod", Hex(0xB8860B)},
                                      {"darkgray", Hex(0xA9A9A9)},
                                      {"darkgreen", Hex(0x006400)},
                                      {"darkkhaki", Hex(0xBDB76B)},
                                      {"darkmagenta", Hex(0x8B008B)},
                                      {"darkolivegreen", Hex(0x556B2F)},
                                      {"darkorange", Hex(0xFF8C00)},
                                      {"darkorchid", Hex(0x9932CC)},
                                      {"darkred", Hex(0x8B0000)},
                                      {"darksalmon", Hex(0xE9967A)},
                                      {"darkseagreen", Hex(0x8FBC8F)},
                                      {"darkslateblue", Hex(0x483D8B)},
                                      {"darkslategray", Hex(0x2F4F4F)},
                                      {"darkturquoise", Hex(0x00CED1)},
                                      {"darkviolet", Hex(0x9400D3)},
                                      {"deeppink", Hex(0xFF1493)},
                                      {"deepskyblue", Hex(0x00BFFF)},
                                      {"dimgray", Hex(0x696969)},
                                      {"dodgerblue", Hex(0x1E90FF)},
                                      {"firebrick", Hex(0xB22222)},
                                      {"floralwhite", Hex(0xFFFAF0)},
                                      {"forestgreen", Hex(0x228B22)},
                                      {"gainsboro", Hex(0xDCDCDC)},
                                      {"ghostwhite", Hex(0xF8F8FF)},
                                      {"gold", Hex(0xFFD700)},
                                      {"goldenrod", Hex(0xDAA520)},
                                      {"greenyellow", Hex(0xADFF2F)},
                                      {"honeydew", Hex(0xF0FFF0)},
                                      {"hotpink", Hex(0xFF69B4)},
                                      {"indianred", Hex(0xCD5C5C)},
                                      {"indigo", Hex(0x4B0082)},
                                      {"ivory", Hex(0xFFFFF0)},
                                      {"khaki", Hex(0xF0E68C)},
                                      {"lavender", Hex(0xE6E6FA)},
                                      {"lavenderblush", Hex(0xFFF0F5)},
                                      {"lawngreen", Hex(0x7CFC00)},
                                      {"lemonchiffon", Hex(0xFFFACD)},
                                      {"lightblue", Hex(0xADD8E6)},
                                      {"lightcoral", Hex(0xF08080)},
                                      {"lightcyan", Hex(0xE0FFFF)},
                                      {"lightgoldenrodyellow", Hex(0xFAFAD2)},
                                      {"lightgreen", Hex(0x90EE90)},
                                      {"lightgrey", Hex(0xD3D3D3)},
                                      {"lightpink", Hex(0xFFB6C1)},
                                      {"lightsalmon", Hex(0xFFA07A)},
                                      {"lightseagreen", Hex(0x20B2AA)},
                                      {"lightskyblue", Hex(0x87CEFA)},
                                      {"lightslategray", Hex(0x778899)},
                                      {"lightsteelblue", Hex(0xB0C4DE)},
                                      {"lightyellow", Hex(0xFFFFE0)},
                                      {"limegreen", Hex(0x32CD32)},
                                      {"linen", Hex(0xFAF0E6)},
                                      {"mediumaquamarine", Hex(0x66CDAA)},
                                      {"mediumblue", Hex(0x0000CD)},
                                      {"mediumorchid", Hex(0xBA55D3)},
                                      {"mediumpurple", Hex(0x9370DB)},
                                      {"mediumseagreen", Hex(0x3CB371)},
                                      {"mediumslateblue", Hex(0x7B68EE)},
                                      {"mediumspringgreen", Hex(0x00FA9A)},
                                      {"mediumturquoise", Hex(0x48D1CC)},
                                      {"mediumvioletred", Hex(0xC71585)},
                                      {"midnightblue", Hex(0x191970)},
                                      {"mintcream", Hex(0xF5FFFA)},
                                      {"mistyrose", Hex(0xFFE4E1)},
                                      {"moccasin", Hex(0xFFE4B5)},
                                      {"navajowhite", Hex(0xFFDEAD)},
                                      {"oldlace", Hex(0xFDF5E6)},
                                      {"olivedrab", Hex(0x6B8E23)},
                                      {"orange", Hex(0xFFA500)},
                                      {"orangered", Hex(0xFF4500)},
                                      {"orchid", Hex(0xDA70D6)},
                                      {"palegoldenrod", Hex(0xEEE8AA)},
                                      {"palegreen", Hex(0x98FB98)},
                                      {"paleturquoise", Hex(0xAFEEEE)},
                                      {"palevioletred", Hex(0xDB7093)},
                                      {"papayawhip", Hex(0xFFEFD5)},
                                      {"peachpuff", Hex(0xFFDAB9)},
                                      {"peru", Hex(0xCD853F)},
                                      {"pink", Hex(0xFFC0CB)},
                                      {"plum", Hex(0xDDA0DD)},
                                      {"powderblue", Hex(0xB0E0E6)},
                                      {"rosybrown", Hex(0xBC8F8F)},
                                      {"royalblue", Hex(0x4169E1)},
                                      {"saddlebrown", Hex(0x8B4513)},
                                      {"salmon", Hex(0xFA8072)},
                                      {"sandybrown", Hex(0xF4A460)},
                                      {"seagreen", Hex(0x2E8B57)},
                                      {"seashell", Hex(0xFFF5EE)},
                                      {"sienna", Hex(0xA0522D)},
                                      {"skyblue", Hex(0x87CEEB)},
                                      {"slateblue", Hex(0x6A5ACD)},
                                      {"slategray", Hex(0x708090)},
                                      {"snow", Hex(0xFFFAFA)},
                                      {"springgreen", Hex(0x00FF7F)},
                                      {"steelblue", Hex(0x4682B4)},
                                      {"tan", Hex(0xD2B48C)},
                                      {"thistle", Hex(0xD8BFD8)},
                                      {"tomato", Hex(0xFF6347)},
                                      {"turquoise", Hex(0x40E0D0)},
                                      {"violet", Hex(0xEE82EE)},
                                      {"wheat", Hex(0xF5DEB3)},
                                      {"whitesmoke", Hex(0xF5F5F5)},
                                      {"yellowgreen", Hex(0x9ACD32)}};
// Stops the build when an entry is lost or added unnoticed; adding a colour means changing this
// number too.
static_assert(std::size(ColorTable) == 165);

// Classic default values of the system colours 0..24 (the index of 0xFF0000nn).
constexpr TpsColor SystemColorDefaults[] = {
    Hex(0xD4D0C8), Hex(0x3A6EA5), Hex(0x0A246A), Hex(0x808080), Hex(0xD4D0C8), Hex(0xFFFFFF), Hex(0x000000),
    Hex(0x000000), Hex(0x000000), Hex(0xFFFFFF), Hex(0xD4D0C8), Hex(0xD4D0C8), Hex(0x808080), Hex(0x0A246A),
    Hex(0xFFFFFF), Hex(0xD4D0C8), Hex(0x808080), Hex(0x808080), Hex(0x000000), Hex(0xD4D0C8), Hex(0xFFFFFF),
    Hex(0x404040), Hex(0xD4D0C8), Hex(0x000000), Hex(0xFFFFE1)};

struct TEntity {
    std::string_view Text;
    char32_t Code;
};

// Position i names character 160 + i, from "nbsp" at 160 to "yuml" at 255. "eacute" is at position
// 73 and so means 233. A gap or a swap here would give wrong characters without an error.
constexpr std::string_view Latin1Names[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
    "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",
    "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12",
    "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
    "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde",
    "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",
    "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",
    "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
    "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// The same entities indexed both ways, by full text including "&" and ";" and by character. Both
// maps are filled together by one helper, so that each entity added can be read and written.
struct TEntityTables {
    // The transparent comparison lets EntityToChar search with a string_view without building a
    // string. Keys are case-sensitive, as they must be: "&Eacute;" and "&eacute;" are different
    // characters.
    std::map<std::string, char32_t, std::less<>> ByText;
    std::map<char32_t, std::string> ByCode;
    TEntityTables() {
        // emplace keeps an entry that is already there, so if two names were added for one
        // character, the first would be the one written back.
        auto add = [this](std::string text, char32_t code) {
            ByText.emplace(text, code);
            ByCode.emplace(code, text);
        };
        for (int i = 0; i < 96; ++i)
            add("&" + std::string(Latin1Names[i]) + ";", char32_t(160 + i));
        // The characters that have a meaning in markup, and the trademark sign, lie outside the
        // Latin-1 run. The apostrophe has no entry, so EncodeEntities leaves it as it is.
        add("&quot;", 34);
        add("&amp;", 38);
        add("&lt;", 60);
        add("&gt;", 62);
        add("&trade;", 0x2122);
    }
};
// Built on the first call and then shared. The local static also lets initialisers in other source
// files use the tables, whatever order those run in.
const TEntityTables& EntityTables() {
    static const TEntityTables tables;
    return tables;
}

// A name without "&" and ";", and the UTF-8 text it stands for. Chars is a string because some
// HTML names stand for two code points.
struct THtmlNamedEntity {
    std::string_view Name;
    std::string_view Chars;
};
// DecodeEntities finds names here by binary search, so the entries must stay sorted by Name in
// plain byte order, upper case before lower case. An entry out of order may not be found.
constexpr THtmlNamedEntity HtmlNamedEntities[] = {
#include "htmledit/markup/psHtmlEntityNames.inc"
};

// A numeric reference's character: no scalar value gives U+FFFD; 128..159 are read as the
// Windows-1252 characters of those numbers, as HTML reads them.
char32_t NumericReferenceChar(uint64_t value) {
    // Zero, the surrogates and values beyond Unicode's last code point cannot be written as
    // characters of a text. The clamped value 0x110000 from ReadNumericReference ends here as
    // well.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return U'\uFFFD';
    if (value >= 0x80 && value <= 0x9F) {
        // The number is taken as one Windows-1252 byte and converted: 150 becomes U+2013, the en
        // dash, and not the control character U+0096.
        const std::string utf8 = Windows1252ToUtf8(std::string(1, static_cast<char>(value)));
        char32_t cp = 0;
        DecodeUtf8(utf8, 0, cp);
        return cp;
    }
    return static_cast<char32_t>(value);
}

// "&#ddd;" or "&#xhh;" (at least one digit) read into value; false when the text is neither.
bool ReadNumericReference(std::string_view text, char32_t& code) {
    // The shortest reference has four characters, as in "&#9;". The length test comes first, so
    // the later substr calls stay within the text.
    if (text.size() <= 3 || text.substr(0, 2) != "&#" || text.back() != ';') return false;
    // Cuts off the "&#" and the ";": of the six characters of "&#233;" the three digits remain.
    std::string_view digits = text.substr(2, text.size() - 3);
    int base = 10;
    if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
        base = 16;
        // Without its "x", "&#xE9;" leaves "E9", which read in base 16 is 233 again.
        digits.remove_prefix(1);
    }
    // Only "&#x;" gets here with nothing left; the length test has already refused "&#;".
    if (digits.empty()) return false;
    uint64_t value = 0;
    for (char c : digits) {
        // Letters count as digits only in base 16, so "&#1F;" is refused as a whole and not read
        // as 1.
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        // The value is held at 0x110000, one above the last code point. However many digits
        // follow, it can neither overflow nor wrap round to a valid character, and it ends as
        // U+FFFD.
        value = std::min<uint64_t>(value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d), 0x110000);
    }
    code = NumericReferenceChar(value);
    return true;
}

} // namespace

// Case does not matter: "TD" and "td" both give 24. The table is short enough for a linear search,
// and its order is bound to the codes, so it cannot be sorted for a faster one.
uint8_t TagCodeOfName(std::string_view name) {
    const std::string lower = AsciiLower(name);
    for (size_t i = 0; i < TagNames.size(); ++i)
        if (TagNames[i] == lower) return static_cast<uint8_t>(i);
    return tcUnknown;
}

std::string TagNameOfCode(int code) {
    // tcDrv gets an empty name just like a code outside the table, so callers cannot build a tag
    // text for it from its code. The range is tested before the cast, which would turn a negative
    // code into a huge index.
    if (code < 0 || code >= static_cast<int>(TagNames.size()) || code == tcDrv) return {};
    return std::string(TagNames[static_cast<size_t>(code)]);
}

// Compares the whole name without regard to case; clNone means that the table does not have it.
TpsColor ColorFromName(std::string_view name) {
    const std::string lower = AsciiLower(name);
    for (const TColorEntry& e : ColorTable)
        if (e.Name == lower) return e.Value;
    return clNone;
}

std::string ColorToName(TpsColor color) {
    // With shared values the earlier entry wins: Sys(20) gives "buttonhighlight" and not
    // "threedlightshadow", and Sys(15) gives "buttonface" and not "threedface".
    for (const TColorEntry& e : ColorTable)
        if (e.Value == color) return std::string(e.Name);
    return {};
}

// A copy in table order, so names that share a colour each appear with it.
std::vector<std::pair<std::string, TpsColor>> ColorTableEntries() {
    std::vector<std::pair<std::string, TpsColor>> entries;
    for (const TColorEntry& e : ColorTable)
        entries.emplace_back(std::string(e.Name), e.Value);
    return entries;
}

TpsColor ResolveSystemColor(TpsColor color) {
    // Ordinary colours pass through unchanged, so callers need not test for a system colour first.
    if (!IsSystemColor(color)) return color;
    const uint32_t index = color & 0xFF;
    // 0xFF000005 has index 5 and becomes white. An index past the end of the defaults, 25 or more,
    // becomes black instead of reading beyond the array.
    return index < std::size(SystemColorDefaults) ? SystemColorDefaults[index] : RgbColor(0, 0, 0);
}

namespace {
// Returns -1 for anything but a hex digit, which ParseHexColor uses to refuse the text.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

TpsColor ParseHexColor(std::string_view text) {
    // Only "#rgb" and "#rrggbb" pass. The length is tested first, so an empty text never reaches
    // text[0].
    if ((text.size() != 7 && text.size() != 4) || text[0] != '#') return clNone;
    int d[6];
    // Digit i of the text goes to d[i - 1], past the "#". The short form fills only the first
    // three places, which are the ones its branch reads.
    for (size_t i = 1; i < text.size(); ++i)
        if ((d[i - 1] = HexDigit(text[i])) < 0) return clNone;
    // Multiplying by 17 doubles a hex digit: "#f80" means "#ff8800", and 15 * 17 is 255, 8 * 17 is
    // 136.
    if (text.size() == 4) return RgbColor(d[0] * 17, d[1] * 17, d[2] * 17);
    // Two digits make one channel: in "#D2691E" red is 13 * 16 + 2, which is 210.
    return RgbColor(d[0] * 16 + d[1], d[2] * 16 + d[3], d[4] * 16 + d[5]);
}

TpsColor ParseRgbColor(std::string_view text) {
    // "rgb(0,0,0)", the shortest full form, has ten characters. Only the first three letters are
    // compared, so "rgba(1,2,3,0.5)" gets past this line and is refused later for its four parts.
    if (text.size() <= 9 || AsciiLower(text.substr(0, 3)) != "rgb") return clNone;
    const size_t open = text.find('('), close = text.find(')');
    // The order is tested as well, because with ")" before "(" the length computed for substr
    // would wrap round.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return clNone;
    const std::vector<std::string> parts = SplitTrimmed(text.substr(open + 1, close - open - 1), ',');
    if (parts.size() != 3) return clNone;
    int v[3];
    for (int i = 0; i < 3; ++i) {
        const std::string p = TrimLeadingBlanks(TrimTrailingBlanks(parts[static_cast<size_t>(i)]));
        // A channel outside 0 to 255 makes the whole colour invalid; 256 is not cut down to 255.
        if (!TryStrToIntSafe(p, v[i]) || v[i] < 0 || v[i] > 255) return clNone;
    }
    return RgbColor(v[0], v[1], v[2]);
}

// Each parser refuses the other notations with clNone, so the first success decides. The text is
// not trimmed: " red" with a leading blank gives clNone.
TpsColor ParseCssColor(std::string_view text) {
    TpsColor c = ParseHexColor(text);
    if (c == clNone) c = ParseRgbColor(text);
    if (c == clNone) c = ColorFromName(text);
    return c;
}

bool IsValidCssColor(std::string_view text) {
    return ParseCssColor(text) != clNone;
}

std::string ColorToCssText(TpsColor color) {
    // clNone has no CSS form, so callers get an empty text and must leave the declaration out
    // themselves.
    if (color == clNone) return {};
    // A name is preferred to digits, so 255, 0, 0 is written "red". This also lets system colours
    // return to the names they were read from, as their low bytes hold an index and no channels.
    std::string name = ColorToName(color);
    if (!name.empty()) return name;
    // Red comes from the low byte: channels 0x12, 0x34 and 0x56 are written "#123456".
    return "#" + ByteToHex(color & 0xFF) + ByteToHex(color >> 8 & 0xFF) + ByteToHex(color >> 16 & 0xFF);
}

// Takes the no-break space, 160, from the same table as the lookups, which builds the shared
// tables if nothing has done so yet.
TpsHtmlCodeTable::TpsHtmlCodeTable() {
    EntityToChar("&nbsp;", Nbsp);
}

// Counts the 96 Latin-1 names and the five added ones, 101 in all; the longer HTML list is not
// included.
int TpsHtmlCodeTable::Count() const {
    return static_cast<int>(EntityTables().ByText.size());
}

// The text must be a complete reference with "&" and ";". Names are tried first, then numbers, so
// "&eacute;", "&#233;" and "&#xE9;" all give 233. Names that only the HTML list has fail here;
// DecodeEntities looks those up itself.
bool TpsHtmlCodeTable::EntityToChar(std::string_view text, char32_t& code) const {
    const auto& byText = EntityTables().ByText;
    if (auto it = byText.find(text); it != byText.end()) {
        code = it->second;
        return true;
    }
    if (ReadNumericReference(text, code)) return true;
    // The code is overwritten on failure too, with a value that is no character, so a caller's
    // earlier value does not survive.
    code = static_cast<char32_t>(-1);
    return false;
}

bool TpsHtmlCodeTable::CharToEntity(char32_t code, std::string& text) const {
    const auto& byCode = EntityTables().ByCode;
    auto it = byCode.find(code);
    // On failure the text is emptied, not left as it was.
    text = it == byCode.end() ? std::string() : it->second;
    return it != byCode.end();
}

// One shared, constant instance, made on first use; the entity functions below go through it.
const TpsHtmlCodeTable& HtmlCodeTable() {
    static const TpsHtmlCodeTable table;
    return table;
}

std::string DecodeEntities(std::string_view text) {
    // The longest name of the HTML list has 31 characters; a ";" farther away ends no reference.
    constexpr size_t longestReference = 40;
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t amp = text.find('&', i);
        // The rest of the text holds no reference and is appended after the loop.
        if (amp == std::string_view::npos) break;
        out.append(text.substr(i, amp - i));
        const size_t semi = text.find(';', amp + 1);
        // Measures from "&" to ";". In ordinary text an ampersand may have its next semicolon far
        // away, and that stretch is then not looked up at all.
        if (semi != std::string_view::npos && semi - amp <= longestReference) {
            const std::string_view ref = text.substr(amp, semi - amp + 1);
            char32_t code;
            if (HtmlCodeTable().EntityToChar(ref, code)) {
                out += CharToUtf8(code);
                // Continues behind the semicolon, so decoded characters are not read again:
                // "&amp;lt;" becomes "&lt;" and not "<".
                i = semi + 1;
                continue;
            }
            // The HTML list is keyed by the bare name; "&;" gives an empty one.
            const std::string_view name = ref.substr(1, ref.size() - 2);
            auto it =
                std::lower_bound(std::begin(HtmlNamedEntities), std::end(HtmlNamedEntities), name,
                                 [](const THtmlNamedEntity& e, std::string_view n) { return e.Name < n; });
            // lower_bound gives the first entry not less than the name, which may be a different
            // one or the end, so equality has to be tested.
            if (it != std::end(HtmlNamedEntities) && it->Name == name) {
                out.append(it->Chars);
                i = semi + 1;
                continue;
            }
        }
        // Only the ampersand is copied, and the search resumes right behind it. In "&x&lt;" the
        // first attempt fails, but the "&lt;" inside is still found, giving "&x<".
        out += '&';
        i = amp + 1;
    }
    out.append(text.substr(std::min(i, text.size())));
    return out;
}

// Replaces the characters that have an entry in the entity table: é becomes "&eacute;", or
// "&#233;" when numeric is set. Others, such as Greek letters, stay as UTF-8. Existing references
// are not recognised, so encoding twice turns "&amp;" into "&amp;amp;".
std::string EncodeEntities(std::string_view text, bool numeric) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char32_t cp;
        const size_t len = DecodeUtf8(text, i, cp);
        std::string entity;
        // Bytes that are not valid UTF-8 take the other branch and are copied unchanged, so broken
        // input is passed on and not dropped.
        if (cp != Utf8Invalid && HtmlCodeTable().CharToEntity(cp, entity))
            out += numeric ? "&#" + std::to_string(static_cast<uint32_t>(cp)) + ";" : entity;
        else
            out.append(text.substr(i, len));
        // The length counts bytes, not characters: é moves on by two. The loop relies on a length
        // of at least 1 for invalid bytes as well.
        i += len;
    }
    return out;
}

// The codes for which IsEditingMessage answers true. A new command that changes the document has
// to be entered here to be recognised as editing.
TpsEditMessageList::TpsEditMessageList() : TpsSortedIntList(true, true, 69, 8) {
    for (int code :
         {97,  300, 310, 320, 330, 340,  350,  360,  410,  415,  420,  430,  570,  590,  600, 605, 606, 607,
          610, 620, 630, 650, 660, 670,  680,  690,  700,  710,  720,  730,  740,  750,  760, 770, 780, 785,
          790, 795, 800, 810, 820, 830,  835,  840,  850,  851,  853,  857,  860,  865,  870, 880, 885, 890,
          900, 920, 930, 940, 955, 4600, 4610, 4620, 4630, 4640, 4650, 4660, 4670, 4680, 4690})
        Add(code);
}

bool IsEditingMessage(int code) {
    // The list is filled on the first call and kept, so later calls only search it. Codes must
    // match exactly: 607 is in the list, 608 is not.
    static const TpsEditMessageList list;
    return list.Contains(code);
}

} // namespace vorn
