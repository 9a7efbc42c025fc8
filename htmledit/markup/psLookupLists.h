#pragma once
// The editor's fixed tables: tag codes and names, colour names and values, the character entities
// with the entity helpers, and the message codes that change the document.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "htmledit/base/psCommonData.h"

namespace vorn {

// Tag codes: 0..9 inline tags, 10..25 block tags, then the special ones; 38 is every other name.
enum TpsTagCode : uint8_t {
    tcI = 0,
    tcB,
    tcU,
    tcA,
    tcSpan,
    tcStrong,
    tcCite,
    tcEm,
    tcS,
    tcStrike,
    tcH1 = 10,
    tcH2,
    tcH3,
    tcH4,
    tcH5,
    tcH6,
    tcP,
    tcDiv,
    tcBlockquote,
    tcUl,
    tcOl,
    tcLi,
    tcTable,
    tcTr,
    tcTd,
    tcTh = 25,
    tcImg,
    tcBr,
    tcCust,
    tcDrv,
    tcComment,
    tcBody,
    tcHead,
    tcHtml,
    tcTitle,
    tcStyle,
    tcMeta,
    tcLink,
    tcUnknown = 38
};

// Case-insensitive; 38 for a name outside the table.
uint8_t TagCodeOfName(std::string_view name);
// Empty for 29 ("@drv" is found by name only), 38 and other values.
std::string TagNameOfCode(int code);

// Colour values: 0x00BBGGRR, 0xFF0000nn for the system colour of index nn, transparent, none.
using TpsColor = uint32_t;
inline constexpr TpsColor clNone = 0x1FFFFFFF;
inline constexpr TpsColor clTransparent = 0x20000000;
constexpr TpsColor RgbColor(int r, int g, int b) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
}
constexpr bool IsSystemColor(TpsColor c) {
    return (c & 0xFFFFFF00u) == 0xFF000000u;
}

// First table entry of that name (lower-cased); clNone when none.
TpsColor ColorFromName(std::string_view name);
// Name of the first entry with exactly that value; empty when none.
std::string ColorToName(TpsColor color);
// The colour table in order (name, value), for tests and pickers.
std::vector<std::pair<std::string, TpsColor>> ColorTableEntries();
// An ordinary colour for a system colour, from a fixed table of classic defaults (independent of
// any desktop theme); other values unchanged.
TpsColor ResolveSystemColor(TpsColor color);

// "#rrggbb" or "#rgb"; clNone when the text is neither.
TpsColor ParseHexColor(std::string_view text);
// "rgb(r, g, b)" with integers 0..255; clNone otherwise.
TpsColor ParseRgbColor(std::string_view text);
// Hex, rgb(...), then a colour name; clNone when none fits.
TpsColor ParseCssColor(std::string_view text);
bool IsValidCssColor(std::string_view text);
// Empty for clNone; the first table name of the value; else "#rrggbb" in lower case.
std::string ColorToCssText(TpsColor color);

// The 101 named entities the editor writes ("&nbsp;" .. "&yuml;", "&quot;", "&amp;", "&lt;",
// "&gt;", "&trade;"), with characters as Unicode scalar values.
class TpsHtmlCodeTable {
public:
    TpsHtmlCodeTable();
    // An entity of the table (exact, "&" and ";" included) gives its character; else "&#ddd;" or
    // "&#xhh;" gives the character referenced (no scalar value: U+FFFD); else false and -1.
    bool EntityToChar(std::string_view text, char32_t& code) const;
    // The table's entity text of a character; false and empty when it has none.
    bool CharToEntity(char32_t code, std::string& text) const;
    char32_t NbspChar() const { return Nbsp; }
    int Count() const;

private:
    char32_t Nbsp = 0;
};
const TpsHtmlCodeTable& HtmlCodeTable();

// Every "&...;" that names a character (the table above, the full HTML list of named references,
// decimal and hexadecimal references) becomes that character in UTF-8; any other "&" stays.
std::string DecodeEntities(std::string_view text);
// Every character that has an entity in the table becomes it, or "&#code;" when numeric.
std::string EncodeEntities(std::string_view text, bool numeric);

// The message codes that change the document.
class TpsEditMessageList : public TpsSortedIntList {
public:
    TpsEditMessageList();
};
bool IsEditingMessage(int code);

} // namespace vorn
