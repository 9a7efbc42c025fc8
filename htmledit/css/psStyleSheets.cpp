// CSS attributes, styles, the style sheet with its default rules, and the style context tree.

#include "htmledit/css/psStyleSheets.h"

#include <charconv>
#include <cmath>

#include "htmledit/base/psGeometry.h"
#include "htmledit/base/psStrings.h"

namespace vorn {

namespace {

// Turns CSS text into typed attributes, keeps them in styles and a sheet, and computes the
// attributes that hold at a nested place in the document. An attribute has a value for layout and,
// where that value cannot give the text back, the text itself in KeptText. TpsStyle expands
// shorthands into attribute slots, TpsStyleSheet finds styles by key or id, and
// TpsStyleContextTree merges styles along a path of ids and caches the results until ClearCache. A
// name's position in this table is its attribute id, so the order must match the ci constants.
constexpr std::string_view PropertyNames[ciCount] = {"background-color",
                                                     "margin",
                                                     "margin-top",
                                                     "margin-bottom",
                                                     "margin-left",
                                                     "margin-right",
                                                     "border",
                                                     "border-left",
                                                     "border-top",
                                                     "border-right",
                                                     "border-bottom",
                                                     "border-width",
                                                     "border-top-width",
                                                     "border-bottom-width",
                                                     "border-left-width",
                                                     "border-right-width",
                                                     "border-color",
                                                     "border-style",
                                                     "border-collapse",
                                                     "padding",
                                                     "padding-top",
                                                     "padding-bottom",
                                                     "padding-left",
                                                     "padding-right",
                                                     "font-family",
                                                     "font-size",
                                                     "font-style",
                                                     "font-weight",
                                                     "text-decoration",
                                                     "text-align",
                                                     "text-transform",
                                                     "letter-spacing",
                                                     "word-spacing",
                                                     "width",
                                                     "height",
                                                     "color",
                                                     "list-style-type",
                                                     "float",
                                                     "clear",
                                                     "valign",
                                                     "background-image"};

std::string TrimWhite(std::string_view text) {
    size_t from = 0, to = text.size();
    while (from < to && IsWhiteSpace(text[from]))
        ++from;
    while (to > from && IsWhiteSpace(text[to - 1]))
        --to;
    return std::string(text.substr(from, to - from));
}

// A blank inside the text, as in "12 pt", is lost in the typed form, so the font size and length
// readers keep such a text even when its number is exact.
bool HasInnerBlank(std::string_view trimmed) {
    return trimmed.find_first_of(" \t\r\n") != std::string_view::npos;
}

// A measure split as the lengths read it: blanks removed, upper-cased, trailing letters the unit.
struct TMeasure {
    bool NumberRead = false;
    double Number = 0;
    std::string Unit;
};

// Works from the end: trailing letters are the unit, and the rest must be one number. "12 pt"
// gives 12 and PT, "50%" gives no number because the percent sign is left over, and "auto" has
// nothing before its letters. Callers test NumberRead before they use Number.
TMeasure SplitMeasure(std::string_view text) {
    std::string compact;
    for (char c : text)
        if (!IsWhiteSpace(c)) compact += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    size_t unitStart = compact.size();
    while (unitStart > 0 && compact[unitStart - 1] >= 'A' && compact[unitStart - 1] <= 'Z')
        --unitStart;
    TMeasure m;
    m.Unit = compact.substr(unitStart);
    const char* first = compact.data();
    const char* last = compact.data() + unitStart;
    if (first != last) {
        // from_chars reads a period as the decimal point whatever the locale. It stops at the
        // first character it cannot use, so end must be compared with last: for "50%" it stores 50
        // and stops early.
        auto [end, ec] = std::from_chars(first, last, m.Number);
        m.NumberRead = ec == std::errc() && end == last && std::isfinite(m.Number);
    }
    // Clears what such a partial read left behind.
    if (!m.NumberRead) m.Number = 0;
    return m;
}

// The tolerance absorbs binary rounding, as when 1.1 * 100 comes out slightly above 110. The limit
// of 1e9 keeps the number within int range, where the typed form can print it.
bool IsIntegral(double v) {
    return std::fabs(v - std::nearbyint(v)) < 1e-9 && std::fabs(v) < 1e9;
}

// Checked downcast for Assign and Equals: both sides must be of one class.
template <class T> const T& Same(const TpsCSSAttribute& other) {
    const T* p = dynamic_cast<const T*>(&other);
    PsAssert(p != nullptr, "TpsCSSAttribute: attributes of different classes");
    return *p;
}

// In these tables the number beside a word is the stored Value. After the words come the default,
// which an unknown word gets, and the text written for a default that no word names.
const TpsKeywordTable TextDecorationWords{{{0, "none"}, {1, "line-through"}, {2, "underline"}}, 0, {}};
constexpr int AlignNumber(TpsTextAlign a) {
    return static_cast<int>(a);
}
const TpsKeywordTable TextAlignWords{{{AlignNumber(TpsTextAlign::Left), "left"},
                                      {AlignNumber(TpsTextAlign::Center), "center"},
                                      {AlignNumber(TpsTextAlign::Right), "right"},
                                      {AlignNumber(TpsTextAlign::Justify), "justify"}},
                                     AlignNumber(TpsTextAlign::Left),
                                     {}};
const TpsKeywordTable TextTransformWords{
    {{0, "none"}, {1, "uppercase"}, {2, "lowercase"}, {3, "capitalize"}}, 0, {}};
// The default 4 is solid: a word outside the table, such as "hidden", reads as solid while its
// text stays in KeptText.
const TpsKeywordTable BorderStyleWords{{{1, "none"},
                                        {2, "dotted"},
                                        {3, "dashed"},
                                        {4, "solid"},
                                        {5, "double"},
                                        {6, "groove"},
                                        {7, "ridge"},
                                        {8, "inset"},
                                        {9, "outset"}},
                                       4,
                                       {}};
const TpsKeywordTable BorderCollapseWords{{{1, "collapse"}, {2, "separate"}}, 2, {}};
constexpr int ListStyleNumber(TpsListStyleType t) {
    return static_cast<int>(t);
}
const TpsKeywordTable ListStyleTypeWords{{{ListStyleNumber(TpsListStyleType::Disc), "disc"},
                                          {ListStyleNumber(TpsListStyleType::Circle), "circle"},
                                          {ListStyleNumber(TpsListStyleType::Square), "square"},
                                          {ListStyleNumber(TpsListStyleType::Decimal), "decimal"},
                                          {ListStyleNumber(TpsListStyleType::LowerRoman), "lower-roman"},
                                          {ListStyleNumber(TpsListStyleType::UpperRoman), "upper-roman"},
                                          {ListStyleNumber(TpsListStyleType::LowerAlpha), "lower-alpha"},
                                          {ListStyleNumber(TpsListStyleType::UpperAlpha), "upper-alpha"}},
                                         0,
                                         "unknown"};
const TpsKeywordTable FloatWords{{{1, "left"}, {2, "right"}, {3, "none"}}, 3, {}};
const TpsKeywordTable ClearWords{{{0, "none"}, {1, "left"}, {2, "right"}, {3, "both"}}, 0, {}};

} // namespace

// Property names are matched without regard to ASCII case. The -1 makes TpsStyle raise the
// unknown-attribute exception.
int TpsCSSAttributeIdList::IndexOfName(std::string_view name) const {
    const std::string lower = AsciiLower(name);
    for (int i = 0; i < ciCount; ++i)
        if (PropertyNames[i] == lower) return i;
    return -1;
}

std::string TpsCSSAttributeIdList::GetName(int id) const {
    return id >= 0 && id < ciCount ? std::string(PropertyNames[id]) : std::string();
}

const TpsCSSAttributeIdList& CssAttributeIds() {
    static const TpsCSSAttributeIdList ids;
    return ids;
}

// The word table of a keyword attribute is not copied. TpsCSSAttributeList::SetAttribute assigns
// into the slot of the same id, so both sides use the same table there.
void TpsCSSIntegerAttribute::Assign(const TpsCSSAttribute& other) {
    const auto& o = Same<TpsCSSIntegerAttribute>(other);
    Id = o.Id;
    Value = o.Value;
    KeptText = o.KeptText;
}

// An attribute of another class is unequal, not an error as in Assign. KeptText takes part because
// two different unreadable texts both have Value 0.
bool TpsCSSIntegerAttribute::Equals(const TpsCSSAttribute& other) const {
    const auto* o = dynamic_cast<const TpsCSSIntegerAttribute*>(&other);
    return o && o->Id == Id && o->Value == Value && o->KeptText == KeptText;
}

// Text that is no integer reads as 0 and is kept: "abc" gives Value 0 and KeptText "abc".
void TpsCSSIntegerAttribute::SetText(std::string_view text) {
    const std::string t = TrimWhite(text);
    KeptText.clear();
    if (!TryStrToIntSafe(t, Value)) {
        Value = 0;
        KeptText = t;
    }
}

TpsCSSKeywordAttribute::TpsCSSKeywordAttribute(int id, const TpsKeywordTable& table)
    : TpsCSSIntegerAttribute(id), Table(&table) {
    Value = table.Default;
}

// Looks for the word of the value first, so float 2 gives "right". The default's own text serves
// when no word has that number, and a number that is neither is written as digits.
std::string TpsCSSKeywordAttribute::TypedText() const {
    for (const auto& [value, word] : Table->Words)
        if (value == Value) return std::string(word);
    return Value == Table->Default ? std::string(Table->DefaultText) : std::to_string(Value);
}

// Compares in lower case but keeps an unknown word in its own case. For float, "LEFT" gives 1,
// while "Inherit" gives the default 3 and KeptText "Inherit".
void TpsCSSKeywordAttribute::SetText(std::string_view text) {
    const std::string t = AsciiLower(TrimWhite(text));
    KeptText.clear();
    for (const auto& [value, word] : Table->Words)
        if (word == t) {
            Value = value;
            return;
        }
    Value = Table->Default;
    KeptText = TrimWhite(text);
}

// Returns nullptr for ids without a word table, on which MakeCssAttribute falls through to the
// length class. The attribute holds a pointer to its table, and the tables live as long as the
// program.
std::unique_ptr<TpsCSSKeywordAttribute> MakeKeywordAttribute(int id) {
    switch (id) {
    case ciTextDecoration:
        return std::make_unique<TpsCSSKeywordAttribute>(id, TextDecorationWords);
    case ciTextAlign:
        return std::make_unique<TpsCSSKeywordAttribute>(id, TextAlignWords);
    case ciTextTransform:
        return std::make_unique<TpsCSSKeywordAttribute>(id, TextTransformWords);
    case ciBorderStyle:
        return std::make_unique<TpsCSSKeywordAttribute>(id, BorderStyleWords);
    case ciBorderCollapse:
        return std::make_unique<TpsCSSKeywordAttribute>(id, BorderCollapseWords);
    case ciListStyleType:
        return std::make_unique<TpsCSSKeywordAttribute>(id, ListStyleTypeWords);
    case ciFloat:
        return std::make_unique<TpsCSSKeywordAttribute>(id, FloatWords);
    case ciClear:
        return std::make_unique<TpsCSSKeywordAttribute>(id, ClearWords);
    default:
        return nullptr;
    }
}

std::unique_ptr<TpsCSSKeywordAttribute> TextAlignFromValue(int value) {
    // The range check relies on the alignments being numbered in a row from Left to Justify.
    PsAssert(value >= AlignNumber(TpsTextAlign::Left) && value <= AlignNumber(TpsTextAlign::Justify),
             "TextAlignFromValue: value out of range");
    auto a = MakeKeywordAttribute(ciTextAlign);
    a->Value = value;
    return a;
}

TpsCSSBooleanAttribute::TpsCSSBooleanAttribute(int id, std::string_view trueWord, std::string_view falseWord)
    : TpsCSSAttribute(id), TrueWord(trueWord), FalseWord(falseWord) {}

void TpsCSSBooleanAttribute::Assign(const TpsCSSAttribute& other) {
    const auto& o = Same<TpsCSSBooleanAttribute>(other);
    Id = o.Id;
    Value = o.Value;
    KeptText = o.KeptText;
}

bool TpsCSSBooleanAttribute::Equals(const TpsCSSAttribute& other) const {
    const auto* o = dynamic_cast<const TpsCSSBooleanAttribute*>(&other);
    return o && o->Id == Id && o->Value == Value && o->KeptText == KeptText;
}

void TpsCSSBooleanAttribute::ApplyToCanvas(TpsCanvasFont& font) const {
    if (Id == ciFontStyle) font.SetItalic(Value);
    if (Id == ciFontWeight) font.SetBold(Value);
}

// A third word reads as false and is kept: font-weight "700" is drawn as normal and written back
// as "700".
void TpsCSSBooleanAttribute::SetText(std::string_view text) {
    const std::string t = AsciiLower(TrimWhite(text));
    KeptText.clear();
    Value = t == TrueWord;
    if (t != TrueWord && t != FalseWord) KeptText = TrimWhite(text);
}

void TpsCSSStringAttribute::Assign(const TpsCSSAttribute& other) {
    const auto& o = Same<TpsCSSStringAttribute>(other);
    Id = o.Id;
    Value = o.Value;
    KeptText = o.KeptText;
}

bool TpsCSSStringAttribute::Equals(const TpsCSSAttribute& other) const {
    const auto* o = dynamic_cast<const TpsCSSStringAttribute*>(&other);
    return o && o->Id == Id && o->Value == Value;
}

void TpsCSSStringAttribute::ApplyToCanvas(TpsCanvasFont& font) const {
    if (Id == ciFontFamily) font.SetName(Value);
}

void TpsCSSColorAttribute::Assign(const TpsCSSAttribute& other) {
    const auto& o = Same<TpsCSSColorAttribute>(other);
    Id = o.Id;
    Value = o.Value;
    KeptText = o.KeptText;
}

bool TpsCSSColorAttribute::Equals(const TpsCSSAttribute& other) const {
    const auto* o = dynamic_cast<const TpsCSSColorAttribute*>(&other);
    return o && o->Id == Id && o->Value == Value && o->KeptText == KeptText;
}

// The same test of GivesFontColor makes FindNode carry the outer color down when a style's own
// color gives the font none.
void TpsCSSColorAttribute::ApplyToCanvas(TpsCanvasFont& font) const {
    if (GivesFontColor()) font.SetColor(ResolveSystemColor(Value));
}

// Empty text reads as white. A text that ParseCssColor answers with clNone is kept for writing.
void TpsCSSColorAttribute::SetText(std::string_view text) {
    const std::string t = TrimWhite(text);
    KeptText.clear();
    if (t.empty()) {
        Value = RgbColor(255, 255, 255);
        return;
    }
    Value = ParseCssColor(t);
    if (Value == clNone) KeptText = t;
}

void TpsCSSFontSizeAttribute::Assign(const TpsCSSAttribute& other) {
    const auto& o = Same<TpsCSSFontSizeAttribute>(other);
    Id = o.Id;
    Size = o.Size;
    Unit = o.Unit;
    KeptText = o.KeptText;
}

bool TpsCSSFontSizeAttribute::Equals(const TpsCSSAttribute& other) const {
    const auto* o = dynamic_cast<const TpsCSSFontSizeAttribute*>(&other);
    return o && o->Id == Id && o->Size == Size && o->Unit == Unit && o->KeptText == KeptText;
}

// An inch has 96 pixels and 72 points: 12pt is 16 pixels, and 10pt is 13.33, which rounds to 13.
int TpsCSSFontSizeAttribute::PixelHeight() const {
    return Unit == fuPoints ? RoundHalfEven(Size * 96.0 / 72.0) : Size;
}

void TpsCSSFontSizeAttribute::ApplyToCanvas(TpsCanvasFont& font) const {
    font.SetPixelHeight(PixelHeight());
}

// A text without a readable number or without one of the units PT, PX and IN is laid out at 12
// pixels and kept: "1.5em" and "14" both end there. "12.3pt" becomes 12 points and keeps its text
// because the rounding lost a part. Inches turn into pixels, so "0.5in" is 48, also with its text
// kept.
void TpsCSSFontSizeAttribute::SetText(std::string_view text) {
    const std::string t = TrimWhite(text);
    const TMeasure m = SplitMeasure(t);
    Size = 12;
    Unit = fuPixels;
    bool exact = false;
    // The limit keeps the rounded number, and the inches times 96, within int range.
    if (m.NumberRead && std::fabs(m.Number) < 1e6) {
        if (m.Unit == "PT" || m.Unit == "PX") {
            Size = RoundHalfEven(m.Number);
            Unit = m.Unit == "PT" ? fuPoints : fuPixels;
            exact = IsIntegral(m.Number);
        } else if (m.Unit == "IN") {
            Size = RoundHalfEven(m.Number * 96);
        }
    }
    KeptText = exact && !HasInnerBlank(t) ? std::string() : t;
}

// Inches are written with two decimals, the precision that SetText accepts as exact, so a value
// without KeptText comes back unchanged: 1.25 gives "1.25in". The buffer has room for the largest
// value SetText admits, which is below 1e9.
std::string TpsCSSLengthAttribute::TypedText() const {
    if (Unit == luPixels) return std::to_string(RoundHalfEven(Value)) + "px";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::fixed, 2);
    return std::string(buf, ec == std::errc() ? end : buf) + "in";
}

void TpsCSSLengthAttribute::Assign(const TpsCSSAttribute& other) {
    const auto& o = Same<TpsCSSLengthAttribute>(other);
    Id = o.Id;
    Value = o.Value;
    Unit = o.Unit;
    KeptText = o.KeptText;
}

// The ids are left out, unlike in the other classes: GetDeclarations compares the four sides of a
// box, which have different ids, to write them as one declaration.
bool TpsCSSLengthAttribute::Equals(const TpsCSSAttribute& other) const {
    const auto* o = dynamic_cast<const TpsCSSLengthAttribute*>(&other);
    return o && o->Value == Value && o->Unit == Unit && o->KeptText == KeptText;
}

// Pixel values may hold a fraction, which is rounded here and not on reading. 1.25in gives 120.
int TpsCSSLengthAttribute::Pixels() const {
    return RoundHalfEven(Unit == luInches ? Value * 96 : Value);
}

// An unreadable text such as "auto" or "50%" reads as 0 pixels. A number with an unknown unit is
// taken as pixels, so "2em" reads as 2. Both keep their text. "10" and "10px" are exact, and both
// are written as "10px".
void TpsCSSLengthAttribute::SetText(std::string_view text) {
    const std::string t = TrimWhite(text);
    const TMeasure m = SplitMeasure(t);
    Value = 0;
    Unit = luPixels;
    bool exact = false;
    if (m.NumberRead && std::fabs(m.Number) < 1e9) {
        Value = m.Number;
        if (m.Unit == "IN") {
            Unit = luInches;
            // TypedText writes two decimals, so more than that is not exact: "1.25in" needs no
            // kept text, "1.125in" does.
            exact = IsIntegral(m.Number * 100);
        } else {
            exact = (m.Unit.empty() || m.Unit == "PX") && IsIntegral(m.Number);
        }
    }
    KeptText = exact && !HasInnerBlank(t) ? std::string() : t;
}

// The class follows from the id alone, which is what lets Assign work between attributes of one
// slot. Shorthands give nullptr, since TpsStyle expands them into single sides first. Ids not
// named here go to the word tables and then to lengths, so "valign:top" becomes a length of 0 with
// the kept text "top".
std::unique_ptr<TpsCSSAttribute> MakeCssAttribute(int id) {
    switch (id) {
    case ciBackgroundColor:
    case ciBorderColor:
    case ciColor:
        return std::make_unique<TpsCSSColorAttribute>(id);
    case ciFontFamily:
    case ciBackgroundImage:
        return std::make_unique<TpsCSSStringAttribute>(id);
    case ciFontSize:
        return std::make_unique<TpsCSSFontSizeAttribute>(id);
    case ciFontStyle:
        return std::make_unique<TpsCSSBooleanAttribute>(id, "italic", "normal");
    case ciFontWeight:
        return std::make_unique<TpsCSSBooleanAttribute>(id, "bold", "normal");
    case ciMargin:
    case ciBorder:
    case ciBorderLeft:
    case ciBorderTop:
    case ciBorderRight:
    case ciBorderBottom:
    case ciBorderWidth:
    case ciPadding:
        return nullptr;
    default:
        if (auto keyword = MakeKeywordAttribute(id)) return keyword;
        if (id < 0 || id >= ciCount) return nullptr;
        return std::make_unique<TpsCSSLengthAttribute>(id);
    }
}

// Clones the attributes, so the two lists share none, and empty slots stay empty.
TpsCSSAttributeList::TpsCSSAttributeList(const TpsCSSAttributeList& other)
    : LineBreaks(other.LineBreaks), Indent(other.Indent) {
    Slots.resize(other.Slots.size());
    for (size_t i = 0; i < Slots.size(); ++i)
        if (other.Slots[i]) Slots[i] = other.Slots[i]->Clone();
}

TpsCSSAttributeList& TpsCSSAttributeList::operator=(const TpsCSSAttributeList& other) {
    if (this != &other) {
        // Cloning into a local copy first leaves this list as it was if a clone throws.
        TpsCSSAttributeList copy(other);
        Slots = std::move(copy.Slots);
        LineBreaks = other.LineBreaks;
        Indent = other.Indent;
    }
    return *this;
}

// Gives nullptr both for an empty slot and for an id beyond the slots, so lists of different
// length can be compared id by id. The attribute stays the list's, and DeleteAttribute ends the
// pointer's life.
TpsCSSAttribute* TpsCSSAttributeList::GetAttribute(int id) const {
    if (id < 0 || id >= SlotCount()) return nullptr;
    return Slots[static_cast<size_t>(id)].get();
}

// The slot index is the attribute id, so the list grows to id + 1 slots and may have gaps. A
// filled slot takes the values by Assign, which demands the same class; an empty one gets a clone.
// Either way the caller keeps its own attribute.
void TpsCSSAttributeList::SetAttribute(int id, const TpsCSSAttribute& attribute) {
    PsAssert(id >= 0 && id == attribute.Id,
             "TpsCSSAttributeList.SetAttribute: id does not match the attribute");
    if (id >= SlotCount()) Slots.resize(static_cast<size_t>(id) + 1);
    auto& slot = Slots[static_cast<size_t>(id)];
    if (slot)
        slot->Assign(attribute);
    else
        slot = attribute.Clone();
}

// The slot stays behind empty, so SlotCount does not shrink: it is a bound for the ids, not a
// number of attributes.
void TpsCSSAttributeList::DeleteAttribute(int id) {
    PsAssert(HasAttribute(id), "TpsCSSAttributeList.DeleteAttribute: no such attribute");
    Slots[static_cast<size_t>(id)].reset();
}

// The other list wins where both set a property, and what it lacks stays. FindNode builds its
// cascade on this.
void TpsCSSAttributeList::Merge(const TpsCSSAttributeList& other) {
    for (const auto& a : other.Slots)
        if (a) SetAttribute(a->Id, *a);
}

// Runs to the end of the longer list; GetAttribute gives nullptr past the shorter one, so trailing
// empty slots make no difference.
bool TpsCSSAttributeList::Equals(const TpsCSSAttributeList& other) const {
    const int n = std::max(SlotCount(), other.SlotCount());
    for (int id = 0; id < n; ++id) {
        const TpsCSSAttribute *a = GetAttribute(id), *b = other.GetAttribute(id);
        if (!a != !b) return false;
        if (a && !a->Equals(*b)) return false;
    }
    return true;
}

void TpsCSSAttributeList::RemoveEqualAttributes(const TpsCSSAttributeList& other) {
    for (int id = 0; id < SlotCount(); ++id) {
        const TpsCSSAttribute *a = GetAttribute(id), *b = other.GetAttribute(id);
        if (a && b && a->Equals(*b)) DeleteAttribute(id);
    }
}

namespace {
// The CSS shorthand of four side texts (top, right, bottom, left), as short as it can be.
std::string SidesShorthand(const std::string& top, const std::string& right, const std::string& bottom,
                           const std::string& left) {
    // CSS takes a missing left from right, a missing bottom from top and a missing right from top,
    // so the tests must run in this order. Top 0, right 10px, bottom 0, left 10px gives "0 10px";
    // with a left of 5px all four are written.
    if (left != right) return top + " " + right + " " + bottom + " " + left;
    if (top != bottom) return top + " " + right + " " + bottom;
    if (top != right) return top + " " + right;
    return top;
}
} // namespace

// Writes the sides of a box as one declaration where it can, marks their slots as merged, and then
// writes the remaining slots in id order. Four margins of 5px give "margin:5px;". Sides that
// differ and have no kept text are written as four declarations.
std::string TpsCSSAttributeList::GetDeclarations() const {
    struct TGroup {
        int First; // top, bottom, left, right follow in this order
        std::string_view Name;
        bool Shorthand; // several different side texts may be written as one declaration
    };
    // Border widths are merged only when equal, since the border shorthand takes one width. The
    // groups must come before the loop over the slots: in CSS the border shorthand also resets
    // style and color, so border-style and border-color have to follow it.
    static constexpr TGroup groups[] = {
        {ciMarginTop, "margin", true}, {ciPaddingTop, "padding", true}, {ciBorderTopWidth, "border", false}};
    std::vector<std::string> declarations;
    std::vector<bool> merged(static_cast<size_t>(std::max(SlotCount(), 0)), false);
    for (const TGroup& g : groups) {
        const TpsCSSAttribute* sides[4];
        bool all = true, equal = true, kept = false;
        for (int k = 0; k < 4; ++k) {
            sides[k] = GetAttribute(g.First + k);
            all = all && sides[k];
        }
        // A shorthand would also set a side that the list does not have, so the group needs all
        // four.
        if (!all) continue;
        for (int k = 0; k < 4; ++k) {
            equal = equal && sides[k]->Equals(*sides[0]);
            kept = kept || !sides[k]->KeptText.empty();
        }
        // Sides that differ go into one shorthand if one of them has a kept text, as after
        // "margin: 0 10px". The ids run top, bottom, left, right and the shorthand top, right,
        // bottom, left, hence the order of the indices.
        std::string value;
        if (equal)
            value = sides[0]->GetValueText();
        else if (kept && g.Shorthand)
            value = SidesShorthand(sides[0]->GetValueText(), sides[3]->GetValueText(),
                                   sides[1]->GetValueText(), sides[2]->GetValueText());
        else
            continue;
        declarations.push_back(std::string(g.Name) + ":" + value + ";");
        for (int k = 0; k < 4; ++k)
            merged[static_cast<size_t>(g.First + k)] = true;
    }
    for (int id = 0; id < SlotCount(); ++id) {
        const TpsCSSAttribute* a = GetAttribute(id);
        if (!a || merged[static_cast<size_t>(id)]) continue;
        std::string value = a->GetValueText();
        // The lowest byte of the number is red, so the bytes are written from the low end:
        // 0x332211 gives #112233. Numbers with bits in the top byte, clNone and kept texts have no
        // such form and use the attribute's own text.
        if (const auto* color = dynamic_cast<const TpsCSSColorAttribute*>(a);
            HexColors && color && color->KeptText.empty() && color->Value != clNone &&
            (color->Value & 0xFF000000) == 0)
            value = "#" + ByteToHex(static_cast<uint8_t>(color->Value & 0xFF)) +
                    ByteToHex(static_cast<uint8_t>(color->Value >> 8 & 0xFF)) +
                    ByteToHex(static_cast<uint8_t>(color->Value >> 16 & 0xFF));
        declarations.push_back(a->GetName() + ":" + value + ";");
    }
    std::string out;
    for (size_t i = 0; i < declarations.size(); ++i) {
        if (LineBreaks && i > 0) out += "\r\n";
        if (Indent && SlotCount() > 1) out += "  ";
        out += declarations[i];
    }
    return out;
}

void ApplyAttributesToCanvas(const TpsCSSAttributeList& list, TpsCanvasFont& font) {
    for (int id = 0; id < list.SlotCount(); ++id)
        if (const TpsCSSAttribute* a = list.GetAttribute(id)) a->ApplyToCanvas(font);
}

// Expects a canvas already set from oldList and touches just what differs. A property that oldList
// alone has is left on the canvas as it is.
void ApplyChangedAttributesToCanvas(const TpsCSSAttributeList& oldList, TpsCanvasFont& font,
                                    const TpsCSSAttributeList& newList) {
    for (int id = 0; id < newList.SlotCount(); ++id) {
        const TpsCSSAttribute* a = newList.GetAttribute(id);
        if (!a) continue;
        const TpsCSSAttribute* before = oldList.GetAttribute(id);
        if (!before || !before->Equals(*a)) a->ApplyToCanvas(font);
    }
}

// The attribute must be present and be a length or a font size. A missing one fails instead of
// giving 0, which is a valid length.
int GetLengthValue(const TpsCSSAttributeList& list, int id) {
    const TpsCSSAttribute* a = list.GetAttribute(id);
    PsAssert(a != nullptr, "GetLengthValue: the attribute is missing");
    if (const auto* length = dynamic_cast<const TpsCSSLengthAttribute*>(a)) return length->Pixels();
    if (const auto* size = dynamic_cast<const TpsCSSFontSizeAttribute*>(a)) return size->PixelHeight();
    PsFail("GetLengthValue: not a length");
}

int64_t GetAttributeValue(const TpsCSSAttributeList& list, int id) {
    const TpsCSSAttribute* a = list.GetAttribute(id);
    PsAssert(a != nullptr, "GetAttributeValue: the attribute is missing");
    return a->IntValue();
}

// A missing attribute gives None, so a caller can tell it from an explicit left.
TpsTextAlign GetTextAlign(const TpsCSSAttributeList& list) {
    const TpsCSSAttribute* a = list.GetAttribute(ciTextAlign);
    return a ? static_cast<TpsTextAlign>(a->IntValue()) : TpsTextAlign::None;
}

TpsStyle::TpsStyle(int id, std::string_view declarations) : Id(id) {
    SetDeclarations(declarations);
}

// Splits at semicolons outside quotes and parentheses, so "background-image:url(a;b)" stays one
// declaration. The first colon divides name and value; later colons belong to the value. A piece
// without a colon, such as the rest after the last semicolon, is dropped.
std::vector<std::pair<std::string, std::string>> SplitDeclarations(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    auto take = [&](std::string_view piece) {
        const size_t colon = piece.find(':');
        if (colon != std::string_view::npos)
            out.emplace_back(TrimWhite(piece.substr(0, colon)), TrimWhite(piece.substr(colon + 1)));
    };
    size_t from = 0;
    int depth = 0;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // A stray closing parenthesis must not take the depth below 0, or the semicolons after
            // it would no longer split.
            if (depth > 0) --depth;
        } else if (c == ';' && depth == 0) {
            take(text.substr(from, i - from));
            from = i + 1;
        }
    }
    take(text.substr(from));
    return out;
}

// Feeds the declarations into the model in order, so a later one overrides an earlier one. Unknown
// names are kept as text. An invalid value is not caught here: its exception ends the loop with
// the earlier declarations already in place.
void TpsStyle::SetDeclarations(std::string_view text) {
    for (auto& [name, value] : SplitDeclarations(text)) {
        try {
            SetAttributeAsString(name, value);
        } catch (const EpsHtmlEditCssParserUnknownAttributeException&) {
            AddUnknownAttribute(name, value);
        }
        // Recorded once the model has taken the value, which is why the value can be moved.
        // Repeated names are kept, since GetInlineDeclarations replays the list in order.
        Written.emplace_back(AsciiLower(name), std::move(value));
    }
}

// Gives the form that GetInlineDeclarations writes for an unchanged style: "Color : Red" becomes
// "color:Red;". The values are not checked and keep their case.
std::string WrittenDeclarations(std::string_view text) {
    std::string out;
    for (const auto& [name, value] : SplitDeclarations(text))
        out += AsciiLower(name) + ":" + value + ";";
    return out;
}

namespace {
// One declaration into a style as SetDeclarations takes it; a value the model refuses is left out.
void ApplyDeclaration(TpsStyle& style, const std::string& name, const std::string& value) {
    try {
        style.SetAttributeAsString(name, value);
    } catch (const EpsHtmlEditCssParserUnknownAttributeException&) {
        style.AddUnknownAttribute(name, value);
    } catch (const EpsHtmlEditCssParserInvalidAttributeValueException&) {
    }
}

const std::string* UnknownValue(const std::vector<std::pair<std::string, std::string>>& list,
                                const std::string& name) {
    for (const auto& [n, v] : list)
        if (n == name) return &v;
    return nullptr;
}
} // namespace

// Finds changes by comparison and needs no flag in the setters. "color:Red;width:5px" with the
// width set to 7px since then gives "color:Red;width:7px;": the color keeps its spelling, the
// width takes the typed form.
std::string TpsStyle::GetInlineDeclarations() const {
    // Replaying the written declarations tells which properties were changed since: those are
    // written from the typed model, every other declaration as it was written.
    TpsStyle replay(-1, "");
    std::vector<std::vector<int>> touched(Written.size());
    for (size_t i = 0; i < Written.size(); ++i) {
        const auto& [name, value] = Written[i];
        if (CssAttributeIds().IndexOfName(name) >= 0) {
            // A fresh style for each declaration shows which slots it sets. A shorthand sets
            // several, and the common replay could not tell which declaration they came from.
            TpsStyle one(-1, "");
            ApplyDeclaration(one, name, value);
            for (int id = 0; id < one.Attributes.SlotCount(); ++id)
                if (one.Attributes.HasAttribute(id)) touched[i].push_back(id);
        }
        ApplyDeclaration(replay, name, value);
    }
    const int slots = std::max(Attributes.SlotCount(), replay.Attributes.SlotCount());
    std::vector<bool> changed(static_cast<size_t>(slots), false);
    for (int id = 0; id < slots; ++id) {
        const TpsCSSAttribute *now = Attributes.GetAttribute(id), *then = replay.Attributes.GetAttribute(id);
        // True for a property that was added, removed or altered; the first test catches the case
        // that only one side has it.
        changed[static_cast<size_t>(id)] = !now != !then || (now && !now->Equals(*then));
    }
    auto unknownChanged = [&](const std::string& name) {
        const std::string *now = UnknownValue(UnknownProperties, name),
                          *then = UnknownValue(replay.Unknown(), name);
        return !now != !then || (now && *now != *then);
    };
    // A changed declaration is written in the typed form where it stood; properties that no
    // written declaration set follow at the end.
    std::string out;
    std::vector<bool> written(static_cast<size_t>(slots), false);
    // Writes those of the given properties that still exist and marks them, so a changed property
    // that two declarations set appears once, at the first. A removed property yields no text,
    // which is how its declaration disappears.
    auto typedText = [&](const std::vector<int>& ids) {
        TpsCSSAttributeList list;
        list.HexColors = true;
        for (int id : ids)
            if (const TpsCSSAttribute* a = Attributes.GetAttribute(id);
                a && !written[static_cast<size_t>(id)]) {
                list.SetAttribute(id, *a);
                written[static_cast<size_t>(id)] = true;
            }
        return list.GetDeclarations();
    };
    for (size_t i = 0; i < Written.size(); ++i) {
        const auto& [name, value] = Written[i];
        if (CssAttributeIds().IndexOfName(name) < 0) {
            if (!unknownChanged(name)) out += name + ":" + value + ";";
            continue;
        }
        // One changed property turns the whole declaration into the typed form: "border:1px solid
        // red" whose color became #112233 is written as
        // "border:1px;border-color:#112233;border-style:solid;".
        bool keep = true;
        for (int id : touched[i])
            keep = keep && !changed[static_cast<size_t>(id)];
        out += keep ? name + ":" + value + ";" : typedText(touched[i]);
    }
    // Collects the changed properties without regard to whether they were written above; typedText
    // skips those already marked.
    std::vector<int> rest;
    for (int id = 0; id < slots; ++id)
        if (changed[static_cast<size_t>(id)]) rest.push_back(id);
    out += typedText(rest);
    for (const auto& [name, value] : UnknownProperties)
        if (unknownChanged(name)) out += name + ":" + value + ";";
    return out;
}

// Name, id and written text do not count. As AddUnknownAttribute keeps the names unique, equal
// sizes and a check in one direction are enough.
bool TpsStyle::Equals(const TpsStyle& other) const {
    if (!Attributes.Equals(other.Attributes) || UnknownProperties.size() != other.UnknownProperties.size())
        return false;
    for (const auto& [name, value] : UnknownProperties) {
        const std::string* theirs = UnknownValue(other.UnknownProperties, name);
        if (!theirs || *theirs != value) return false;
    }
    return true;
}

void TpsStyle::RemoveEqualAttributes(const TpsStyle& other) {
    Attributes.RemoveEqualAttributes(other.Attributes);
    std::erase_if(UnknownProperties, [&](const auto& pair) {
        const std::string* theirs = UnknownValue(other.UnknownProperties, pair.first);
        return theirs && *theirs == pair.second;
    });
}

// The value is read into a new attribute and stored afterwards, so a reader that throws leaves the
// old attribute in place.
void TpsStyle::SetOneAttribute(int id, std::string_view value) {
    std::unique_ptr<TpsCSSAttribute> a = MakeCssAttribute(id);
    PsAssert(a != nullptr, "TpsStyle: no attribute class for a shorthand");
    a->SetText(value);
    Attributes.SetAttribute(id, *a);
}

// Finds the id, expands box shorthands into their sides and stores typed attributes. The unknown
// name is raised before the try block; inside it, the catch would turn it into the invalid-value
// exception, and callers treat the two differently.
void TpsStyle::SetAttributeAsString(std::string_view name, std::string_view value) {
    const int id = CssAttributeIds().IndexOfName(name);
    if (id < 0)
        throw EpsHtmlEditCssParserUnknownAttributeException(
            "TpsStyle.SetAttributeAsString: Unknown CSS attribute name \"" + std::string(name) + "\"");
    try {
        switch (id) {
        case ciFontSize:
            SetOneAttribute(id, AsciiLower(TrimSpaces(value)));
            break;
        case ciMargin:
        case ciPadding:
        case ciBorderWidth: {
            // The sides follow one another from the top id on, so first + k reaches the four of
            // them.
            const int first = id == ciMargin    ? ciMarginTop
                              : id == ciPadding ? ciPaddingTop
                                                : ciBorderTopWidth;
            for (int k = 0; k < 4; ++k)
                SetOneAttribute(first + k, value);
            // Several values ("0 10px"): layout reads the whole value on every side, as the lengths
            // read it; each side keeps its own part of the text so that the rule is written back as given.
            std::vector<std::string> parts;
            // For "0 10px" the length reader drops the blank, reads 010px and stores 10 on each
            // side. The kept texts then become 0 for top and bottom and 10px for left and right,
            // from which SidesShorthand makes "0 10px" again.
            TpsTokenParser tokens(ReplaceTabsBySpaces(TrimWhite(value), ' ', 1));
            for (std::string part; tokens.NextToken(' ', part);)
                parts.push_back(part);
            if (parts.size() >= 2 && parts.size() <= 4) {
                const std::string& top = parts[0];
                const std::string& right = parts[1];
                const std::string& bottom = parts.size() > 2 ? parts[2] : top;
                const std::string& left = parts.size() > 3 ? parts[3] : right;
                // Listed in id order, which is top, bottom, left, right and not the order of the
                // parts in the text.
                const std::string* texts[4] = {&top, &bottom, &left, &right};
                for (int k = 0; k < 4; ++k)
                    Attributes.GetAttribute(first + k)->KeptText = *texts[k];
            }
            break;
        }
        case ciBorder:
        case ciBorderLeft:
        case ciBorderTop:
        case ciBorderRight:
        case ciBorderBottom:
            SetBorderShorthand(id, value);
            break;
        default:
            SetOneAttribute(id, value);
            break;
        }
    } catch (const std::exception&) {
        throw EpsHtmlEditCssParserInvalidAttributeValueException(
            "TpsStyle.SetAttributeAsString: Invalid CSS attribute value \"" + std::string(value) + "\"");
    }
}

// Sorts the tokens by kind whatever their order; a later token of a kind replaces an earlier one.
// "2px solid red" gives width 2, style solid and color red, and without a width token the width is
// 0. Style and color are single properties of the whole box, so border-left sets them for the
// other sides too.
void TpsStyle::SetBorderShorthand(int id, std::string_view value) {
    static constexpr std::string_view styles[] = {"dotted", "dashed", "solid", "double",
                                                  "groove", "ridge",  "inset", "outset"};
    std::string style, color, width = "0", widthText;
    TpsTokenParser tokens(AsciiLower(value));
    for (std::string token; tokens.NextToken(' ', token);) {
        bool isStyle = false;
        for (std::string_view s : styles)
            if (token.find(s) != std::string::npos) {
                style = s;
                isStyle = true;
            }
        if (isStyle) continue;
        if (IsValidCssColor(token)) {
            color = token;
            continue;
        }
        int n;
        if (token.size() > 2 && token.ends_with("px") &&
            TryStrToIntSafe(token.substr(0, token.size() - 2), n)) {
            width = std::to_string(n);
            // Drops the text of an earlier width token, which would otherwise be written in place
            // of this number.
            widthText.clear();
        } else if ((token[0] >= '0' && token[0] <= '9') || token[0] == '.' || token == "thin" ||
                   token == "medium" || token == "thick") {
            // A width the typed model cannot hold: layout reads 0, the text is written back.
            width = "0";
            widthText = token == "0" ? std::string() : token;
        }
    }
    // SetOneAttribute resets KeptText, so the text has to be put back after it: "thin" is stored
    // as 0 and written as "thin".
    auto setWidth = [&](int widthId) {
        SetOneAttribute(widthId, width);
        Attributes.GetAttribute(widthId)->KeptText = widthText;
    };
    switch (id) {
    case ciBorder:
        for (int w : {ciBorderLeftWidth, ciBorderTopWidth, ciBorderRightWidth, ciBorderBottomWidth})
            setWidth(w);
        break;
    case ciBorderLeft:
        setWidth(ciBorderLeftWidth);
        break;
    case ciBorderTop:
        setWidth(ciBorderTopWidth);
        break;
    case ciBorderRight:
        setWidth(ciBorderRightWidth);
        break;
    default:
        setWidth(ciBorderBottomWidth);
        break;
    }
    // A style or color that the shorthand does not name keeps the value it had.
    if (!style.empty()) SetOneAttribute(ciBorderStyle, style);
    if (!color.empty()) SetOneAttribute(ciBorderColor, color);
}

// Names are held once and in lower case. Setting a name again replaces its value in place, and an
// empty value removes the property.
void TpsStyle::AddUnknownAttribute(std::string_view name, std::string_view value) {
    const std::string key = AsciiLower(name);
    for (size_t i = 0; i < UnknownProperties.size(); ++i)
        if (UnknownProperties[i].first == key) {
            if (value.empty())
                UnknownProperties.erase(UnknownProperties.begin() + static_cast<std::ptrdiff_t>(i));
            else
                UnknownProperties[i].second = value;
            return;
        }
    if (!value.empty()) UnknownProperties.emplace_back(key, std::string(value));
}

std::string TpsStyle::GetDeclarations() {
    return Attributes.GetDeclarations();
}

std::string TpsStyle::GetUnknownDeclarations() const {
    std::string out;
    for (const auto& [name, value] : UnknownProperties) {
        // The break goes before a property if something precedes it, either an earlier unknown
        // property or the known ones that GetCssText writes ahead of this text.
        if (LineBreaks && (!out.empty() || Attributes.SlotCount() > 0)) out += "\r\n";
        if (Indent) out += "  ";
        out += name + ":" + value + ";";
    }
    return out;
}

// A style with neither slots nor unknown properties gives no rule, and the sheet then skips it.
// The multi-line form writes the breaks and indents of the unknown properties itself; the short
// form leaves them to GetUnknownDeclarations. Both branches set the layout flags of the list, so
// none is left over from the call before.
std::string TpsStyle::GetCssText() {
    const size_t n = UnknownProperties.size() + static_cast<size_t>(Attributes.SlotCount());
    if (n == 0) return {};
    if (MultiLine && n != 1) {
        Attributes.LineBreaks = true;
        Attributes.Indent = true;
        std::string text = Key() + "\r\n{\r\n" + Attributes.GetDeclarations();
        for (const auto& [name, value] : UnknownProperties)
            text += "\r\n  " + name + ":" + value + ";";
        return text + "\r\n}";
    }
    Attributes.LineBreaks = LineBreaks;
    Attributes.Indent = false;
    return Key() + " { " + Attributes.GetDeclarations() + GetUnknownDeclarations() + " }";
}

void TpsStyle::SetTextAlign(int value) {
    Attributes.SetAttribute(ciTextAlign, *TextAlignFromValue(value));
}

std::string TpsStyle::GetStringAttribute(int id) const {
    const auto* a = dynamic_cast<const TpsCSSStringAttribute*>(Attributes.GetAttribute(id));
    return a ? a->Value : std::string();
}

// Changes an attribute that is already there and creates none. The kept text is cleared because it
// would be written in place of the new number. Keyword attributes derive from the integer class
// and so take the first branch.
void TpsStyle::SetAttributeValue(int id, int value) {
    TpsCSSAttribute* a = Attributes.GetAttribute(id);
    PsAssert(a != nullptr, "TpsStyle.SetAttributeValue: the attribute is missing");
    a->KeptText.clear();
    if (auto* i = dynamic_cast<TpsCSSIntegerAttribute*>(a))
        i->Value = value;
    else if (auto* b = dynamic_cast<TpsCSSBooleanAttribute*>(a))
        b->Value = value != 0;
    else if (auto* c = dynamic_cast<TpsCSSColorAttribute*>(a))
        c->Value = static_cast<TpsColor>(value);
    else
        PsFail("TpsStyle.SetAttributeValue: the attribute holds no integer");
}

// The copy has the same id and belongs to no sheet; AddStyleObject gives it a new id. Written is
// copied too, or GetInlineDeclarations would take the attributes for changed and write them in
// typed form.
std::unique_ptr<TpsStyle> CopyStyle(const TpsStyle& style) {
    auto copy = std::make_unique<TpsStyle>(style.Id, "");
    copy->Name = style.Name;
    copy->IsClass = style.IsClass;
    copy->Writable = style.Writable;
    copy->Attributes = style.Attributes;
    for (const auto& [name, value] : style.Unknown())
        copy->AddUnknownAttribute(name, value);
    copy->Written = style.Written;
    return copy;
}

// Gives what b adds or sets differently: "color:red" and "color:red;width:5px" give "width:5px;".
// The removed declarations are still in the written list of styleB, but without their attributes
// they count as changed and yield no text. Properties that only a has do not show.
std::string DeclarationsDifference(std::string_view a, std::string_view b) {
    TpsStyle styleA(0, a), styleB(0, b);
    styleB.RemoveEqualAttributes(styleA);
    return styleB.GetInlineDeclarations();
}

TpsStyleSheet::TpsStyleSheet() {
    // Being the first style added, it gets id 0. It is not writable, so GetCssText leaves it out.
    InternalEmpty = AddStyle("internal-empty", false, false, "");
    IndexInlineStyle("", InternalEmpty);
}

// The key is the exact text, so two spellings of the same declarations are two entries.
int TpsStyleSheet::FindInlineStyle(const std::string& writtenText) const {
    auto it = InlineIndex.find(writtenText);
    return it == InlineIndex.end() ? -1 : it->second;
}

TpsStyleSheet::~TpsStyleSheet() {
    if (OnDestroy) {
        // The hook is moved out before the call because the context tree's hook sets OnDestroy to
        // nullptr. Called in place, the function object would be destroyed while it runs.
        auto hook = std::move(OnDestroy);
        hook();
    }
}

// The dot keeps classes apart from tags: the class h1 has the key ".h1", the tag "h1".
std::string TpsStyleSheet::StyleKey(std::string_view name, bool isClass) {
    return (isClass ? "." : "") + AsciiLower(name);
}

// A known key returns its id, and the style found keeps its own declarations and writable flag.
// Ids are positions in StyleList, so a new style gets the present count.
int TpsStyleSheet::AddStyle(std::string_view name, bool isClass, bool writable,
                            std::string_view declarations) {
    const std::string key = StyleKey(name, isClass);
    if (auto it = Index.find(key); it != Index.end()) return it->second;
    auto style = std::make_unique<TpsStyle>(Count(), "");
    style->Name = AsciiLower(name);
    style->IsClass = isClass;
    style->Writable = writable;
    // An invalid value throws here. The style enters the index and the list afterwards, so a
    // failure leaves the sheet as it was.
    style->SetDeclarations(declarations);
    Index.emplace(key, Count());
    StyleList.push_back(std::move(style));
    return Count() - 1;
}

// Unlike AddStyle, an existing key is redirected to the new style. The old one stays in the list
// under its id, so paths that hold this id still resolve.
int TpsStyleSheet::AddStyleObject(std::unique_ptr<TpsStyle> style) {
    PsAssert(style != nullptr, "TpsStyleSheet.AddStyleObject: no style");
    style->Id = Count();
    Index[style->Key()] = style->Id;
    StyleList.push_back(std::move(style));
    return Count() - 1;
}

int TpsStyleSheet::IndexOfName(std::string_view key) const {
    auto it = Index.find(AsciiLower(key));
    return it == Index.end() ? -1 : it->second;
}

TpsStyle* TpsStyleSheet::FindStyle(std::string_view key) const {
    return GetStyle(IndexOfName(key));
}

// An id outside the list gives nullptr, the -1 of IndexOfName included, which is why FindStyle can
// pass its result on untested.
TpsStyle* TpsStyleSheet::GetStyle(int id) const {
    return id >= 0 && id < Count() ? StyleList[static_cast<size_t>(id)].get() : nullptr;
}

bool TpsStyleSheet::StyleHasAttribute(int styleId, int attributeId) const {
    const TpsStyle* s = GetStyle(styleId);
    return s && s->Attributes.HasAttribute(attributeId);
}

// Translates the keyword numbers of float: left goes from 1 to 0 and right from 2 to 1. A float of
// none, a missing attribute and an unknown style give 2.
int TpsStyleSheet::GetFloat(int styleId) const {
    const TpsStyle* s = GetStyle(styleId);
    const TpsCSSAttribute* a = s ? s->Attributes.GetAttribute(ciFloat) : nullptr;
    if (!a) return 2;
    return a->IntValue() == 1 ? 0 : a->IntValue() == 2 ? 1 : 2;
}

// Creates the style if the key is new, and it stays even if the property is then refused. Without
// a handler the unknown-property exception goes on to the caller; with one, the property is kept
// as text unless the handler reports it as handled. Invalid values raise their exception in both
// cases.
void TpsStyleSheet::SetStyleAttribute(std::string_view name, std::string_view property,
                                      const TUnknownHandler& handler, void* caller, bool isClass,
                                      std::string_view value) {
    TpsStyle& style = Styles(AddStyle(name, isClass, true, ""));
    try {
        style.SetAttributeAsString(property, value);
    } catch (const EpsHtmlEditCssParserUnknownAttributeException&) {
        if (!handler) throw;
        bool handled = false;
        handler(caller, *this, std::string(name), handled, std::string(property));
        if (!handled) style.AddUnknownAttribute(property, value);
    }
}

std::string TpsStyleSheet::GetCssText() {
    std::string out;
    for (int id = 0; id < Count(); ++id) {
        TpsStyle& s = Styles(id);
        if (!s.Writable) continue;
        // The flags are set before the rule is written, on the style itself, and stay there after
        // the call.
        s.LineBreaks = s.MultiLine = s.BraceOwnLine = s.Indent = Beautify;
        const std::string rule = s.GetCssText();
        if (rule.empty()) continue;
        out += rule;
        if (id != HighestId()) out += "\r\n";
    }
    return out;
}

void TpsStyleSheet::Clear() {
    // Removes the styles from last to first. The indexes must go with them because they hold
    // positions in this list.
    while (!StyleList.empty())
        StyleList.pop_back();
    Index.clear();
    InlineIndex.clear();
}

// Built on the first call and kept until the program ends, so the returned view stays valid.
// FindNode carries properties such as margins down to nested styles as well, so the block rules
// state margin, padding and background even where they are 0 or transparent. A block without them
// would take over those of the block around it.
std::string_view DefaultStyleSheetCss() {
    static const std::string css = [] {
        const std::string blockStart = "background-color: transparent; margin-top: 0px; ";
        const std::string heading = "background-color: transparent; font-size: %; margin-top: 5px; "
                                    "margin-bottom: 0px; font-weight: bold";
        const std::string cell = "background-color: transparent; margin-top: 0px; margin-bottom: 10px; "
                                 "margin-left: 0px; margin-right: 0px; padding: 0px";
        // The percent sign in the heading text marks the place of the size. The rule covers tag
        // and class alike: for 1 and "24pt" it begins with "h1, .h1" and contains "font-size:
        // 24pt".
        auto headingRule = [&](int n, const char* size) {
            const std::string h = "h" + std::to_string(n);
            return h + ", ." + h + " { " + ReplaceAll(heading, "%", size) + " }";
        };
        const std::vector<std::string> rules = {
            "body { width: 500px; height: 50px; background-color: white; margin: 0px; border: 0px; "
            "padding: 10px; border-color: black; border-style: none; color: black; font-family: Times New "
            "Roman; font-size: 12pt; font-weight: normal; font-style: normal; text-align: left; "
            "text-decoration: none; text-transform: none; word-spacing: 0px; letter-spacing: 0px; clear: "
            "none }",
            "p { " + blockStart +
                "margin-bottom: 10px; margin-left: 0px; margin-right: 0px; padding: 0; border-style: none }",
            "div { border: 0px solid black; padding: 0px; margin: 0px }",
            "blockquote { " + blockStart +
                "margin-bottom: 10px; margin-left: 0px; margin-right: 0px; padding: 0; border: 0px none "
                "black }",
            "b { font-weight: bold }",
            "i { font-style: italic }",
            "u { text-decoration: underline }",
            "a { text-decoration: underline; color: #0000ff }",
            "strong { font-weight: bold }",
            "cite { font-style: italic }",
            "em { font-style: italic }",
            "strike, s { text-decoration: line-through }",
            headingRule(1, "24pt"),
            headingRule(2, "18pt"),
            headingRule(3, "18px"),
            headingRule(4, "12pt"),
            headingRule(5, "10pt"),
            headingRule(6, "10px"),
            "ul { " + blockStart +
                "margin-bottom: 0px; margin-left: 33px; margin-right: 0px; padding: 0; list-style-type: disc "
                "}",
            "ol { " + blockStart +
                "margin-bottom: 10px; margin-left: 33px; margin-right: 0px; padding: 0; list-style-type: "
                "decimal }",
            "li { " + blockStart + "margin-bottom: 0px; margin-left: 0px; margin-right: 0px; padding: 0 }",
            "table { margin-top: 0px; margin-bottom: 10px; margin-left: 0px; margin-right: 0px; padding: "
            "0px; "
            "border-collapse: separate; border: 0px }",
            "tr, td { " + cell + " }",
            "th { " + cell + "; font-weight: bold }",
            "img { margin: 5px; padding: 0px; border: 0px }",
            "img:left { margin-left: 0px }",
            "img:right { margin-right: 0px }"};
        std::string text;
        // One rule to a line, so the line in a parse error, counted from 0, is the index of the
        // rule in the list above.
        for (const std::string& r : rules)
            text += r + "\r\n";
        return text;
    }();
    return css;
}

// As the handler keeps unknown properties from becoming errors, strictness decides just over
// invalid values: 0 and 1 raise the parse error, 2 skips them. A leading dot marks a class and is
// cut off; another selector, such as "img:left", is taken whole as the name.
void ImportCssIntoSheet(TpsStyleSheet& sheet, std::string_view css, int strictness) {
    // Unknown properties stay with their style: the handler leaves them unhandled.
    const TpsStyleSheet::TUnknownHandler keep = [](void*, TpsStyleSheet&, const std::string&, bool&,
                                                   const std::string&) {};
    ParseCss(
        css,
        [&](const std::string& selector, const std::string& property, const std::string& value,
            const TpsCssParseContext&) {
            const bool isClass = !selector.empty() && selector[0] == '.';
            sheet.SetStyleAttribute(isClass ? selector.substr(1) : selector, property, keep, nullptr, isClass,
                                    value);
        },
        &sheet, strictness);
}

TpsStyleContextTree::TpsStyleContextTree(TpsStyleSheet* sheet) {
    SetStyleSheet(sheet);
}

TpsStyleContextTree::~TpsStyleContextTree() {
    // The hook captures this tree, so a sheet that outlives the tree must not keep it.
    if (Sheet) Sheet->OnDestroy = nullptr;
}

// Moves the destroy hook from the old sheet to the new one. A dying sheet calls the hook, which
// comes back here with nullptr, so the tree drops its pointer and the lists computed from that
// sheet. Setting the same sheet again just renews the hook and clears the cache.
void TpsStyleContextTree::SetStyleSheet(TpsStyleSheet* sheet) {
    if (Sheet && Sheet != sheet) Sheet->OnDestroy = nullptr;
    Sheet = sheet;
    if (Sheet) Sheet->OnDestroy = [this] { SetStyleSheet(nullptr); };
    ClearCache();
}

TpsStyleSheet& TpsStyleContextTree::GetStyleSheet() const {
    if (!Sheet) PsFail("TpsStyleContextTree.GetStyleSheet: The cache lost its style sheet reference");
    return *Sheet;
}

void TpsStyleContextTree::ClearCache() {
    // The listeners are told before the nodes go, so lists they got from Lookup still exist during
    // the call.
    Listeners.Notify(this);
    Root.reset();
}

// Walks a tree whose branches are style ids and creates missing nodes on the way, so paths with a
// common start share its nodes. A node is computed once: a style changed later shows in the result
// only after ClearCache. The sheet must have a body style, which forms the root and is not part of
// the path.
TpsStyleContextTree::TNode& TpsStyleContextTree::FindNode(const TpsStyleIDArray& path) {
    TpsStyleSheet& sheet = GetStyleSheet();
    if (!Root) {
        const TpsStyle* body = sheet.FindStyle("body");
        PsAssert(body != nullptr, "TpsStyleContextTree: the style sheet has no body style");
        Root = std::make_unique<TNode>();
        Root->StyleId = body->Id;
        Root->Computed.Merge(body->Attributes);
    }
    TNode* node = Root.get();
    for (int id : path) {
        auto& child = node->Children[id];
        if (!child) {
            const TpsStyle* style = sheet.GetStyle(id);
            PsAssert(style != nullptr, "TpsStyleContextTree: a path holds an unknown style id");
            child = std::make_unique<TNode>();
            child->StyleId = id;
            // Starts from the complete result of the outer context and lays the style's own
            // attributes over it. With a body of 12pt, a bold style inside it computes to bold at
            // 12pt.
            child->Computed = node->Computed;
            child->Computed.Merge(style->Attributes);
            // A color that gives the font none keeps the one carried down: text is drawn in the
            // colour of its nesting, not in whatever colour the canvas drew with last.
            const auto* color =
                dynamic_cast<const TpsCSSColorAttribute*>(child->Computed.GetAttribute(ciColor));
            // If the outer context has no color either, the style's own attribute stays.
            if (const TpsCSSAttribute* carried = node->Computed.GetAttribute(ciColor);
                color && !color->GivesFontColor() && carried)
                child->Computed.SetAttribute(ciColor, *carried);
        }
        node = child.get();
    }
    return *node;
}

// The reference points into the cache and ends with ClearCache, which a change of sheet calls too.
// An empty path gives the attributes of body.
const TpsCSSAttributeList& TpsStyleContextTree::Lookup(const TpsStyleIDArray& path) {
    return FindNode(path).Computed;
}

} // namespace vorn
