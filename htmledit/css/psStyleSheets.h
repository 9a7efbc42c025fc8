#pragma once
// The editor's model of CSS: typed attributes per property, styles, the style sheet with its
// compiled-in default rules, and the style context tree that caches computed attribute lists per
// nesting of styles.
//
// A declaration the typed model cannot hold exactly (a percentage, auto, inherit, em or pt in a
// length, a keyword outside the table, a margin of several values) keeps its text, which is what
// the style writes back; layout reads the typed value.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "htmledit/base/psNotificationEventHandlerList.h"
#include "htmledit/css/psCssParser.h"
#include "htmledit/markup/psLookupLists.h"

namespace vorn {

// Property ids.
enum TpsCssId : int {
    ciBackgroundColor = 0,
    ciMargin,
    ciMarginTop,
    ciMarginBottom,
    ciMarginLeft,
    ciMarginRight,
    ciBorder,
    ciBorderLeft,
    ciBorderTop,
    ciBorderRight,
    ciBorderBottom,
    ciBorderWidth,
    ciBorderTopWidth,
    ciBorderBottomWidth,
    ciBorderLeftWidth,
    ciBorderRightWidth,
    ciBorderColor,
    ciBorderStyle,
    ciBorderCollapse,
    ciPadding,
    ciPaddingTop,
    ciPaddingBottom,
    ciPaddingLeft,
    ciPaddingRight,
    ciFontFamily,
    ciFontSize,
    ciFontStyle,
    ciFontWeight,
    ciTextDecoration,
    ciTextAlign,
    ciTextTransform,
    ciLetterSpacing,
    ciWordSpacing,
    ciWidth,
    ciHeight,
    ciColor,
    ciListStyleType,
    ciFloat,
    ciClear,
    ciValign,
    ciBackgroundImage,
    ciCount
};

// Property names by id, looked up without regard to case.
class TpsCSSAttributeIdList {
public:
    int IndexOfName(std::string_view name) const; // -1 when unknown
    std::string GetName(int id) const;
    int Count() const { return ciCount; }
};
const TpsCSSAttributeIdList& CssAttributeIds();

// The font of a canvas, as far as styles change it. The drawing layer implements it.
class TpsCanvasFont {
public:
    virtual ~TpsCanvasFont() = default;
    virtual void SetName(const std::string& name) = 0;
    virtual void SetBold(bool bold) = 0;
    virtual void SetItalic(bool italic) = 0;
    virtual void SetColor(TpsColor color) = 0; // an ordinary 0x00BBGGRR colour
    virtual void SetPixelHeight(int pixels) = 0;
};

class TpsCSSAttribute {
public:
    explicit TpsCSSAttribute(int id) : Id(id) {}
    virtual ~TpsCSSAttribute() = default;
    std::string GetName() const { return CssAttributeIds().GetName(Id); }
    // The kept text when the value was not held exactly, else the typed value's text.
    std::string GetValueText() const { return KeptText.empty() ? TypedText() : KeptText; }
    virtual std::string TypedText() const = 0;
    virtual std::unique_ptr<TpsCSSAttribute> Clone() const = 0;
    // Takes the id, the value and the kept text (other must be of the same class).
    virtual void Assign(const TpsCSSAttribute& other) = 0;
    virtual bool Equals(const TpsCSSAttribute& other) const = 0;
    virtual void ApplyToCanvas(TpsCanvasFont&) const {}
    // Reads a value text; keeps it when the typed value does not hold it exactly.
    virtual void SetText(std::string_view text) = 0;
    // The stored value as an integer (keyword index, Boolean, colour); 0 for other kinds.
    virtual int64_t IntValue() const { return 0; }

    int Id;
    std::string KeptText;
};

class TpsCSSIntegerAttribute : public TpsCSSAttribute {
public:
    using TpsCSSAttribute::TpsCSSAttribute;
    std::string TypedText() const override { return std::to_string(Value); }
    std::unique_ptr<TpsCSSAttribute> Clone() const override {
        return std::make_unique<TpsCSSIntegerAttribute>(*this);
    }
    void Assign(const TpsCSSAttribute& other) override;
    bool Equals(const TpsCSSAttribute& other) const override;
    void SetText(std::string_view text) override;
    int64_t IntValue() const override { return Value; }
    int Value = 0;
};

// A value from a table of keywords; other text takes the default (and is kept).
struct TpsKeywordTable {
    std::vector<std::pair<int, std::string_view>> Words;
    int Default;
    std::string_view DefaultText; // written for the default when it has no keyword
};

class TpsCSSKeywordAttribute : public TpsCSSIntegerAttribute {
public:
    TpsCSSKeywordAttribute(int id, const TpsKeywordTable& table);
    std::string TypedText() const override;
    std::unique_ptr<TpsCSSAttribute> Clone() const override {
        return std::make_unique<TpsCSSKeywordAttribute>(*this);
    }
    void SetText(std::string_view text) override;

private:
    const TpsKeywordTable* Table;
};

// Keyword attributes by property (text-decoration, text-align, text-transform, border-style,
// border-collapse, list-style-type, float, clear).
std::unique_ptr<TpsCSSKeywordAttribute> MakeKeywordAttribute(int id);
// text-align's values, the numbers the keyword attribute stores and the editor's alignment calls
// and messages pass.
enum class TpsTextAlign : uint8_t { None = 0, Left = 1, Center = 2, Right = 3, Justify = 4 };
// list-style-type's values as the keyword attribute stores them.
enum class TpsListStyleType : uint8_t {
    Disc = 1,
    Circle = 2,
    Square = 3,
    Decimal = 4,
    LowerRoman = 5,
    UpperRoman = 6,
    LowerAlpha = 7,
    UpperAlpha = 8
};
// A text-align attribute with value 1 to 4 (left, center, right, justify).
std::unique_ptr<TpsCSSKeywordAttribute> TextAlignFromValue(int value);

class TpsCSSBooleanAttribute : public TpsCSSAttribute {
public:
    // trueWord/falseWord: "italic"/"normal" (font-style), "bold"/"normal" (font-weight).
    TpsCSSBooleanAttribute(int id, std::string_view trueWord, std::string_view falseWord);
    std::string TypedText() const override { return std::string(Value ? TrueWord : FalseWord); }
    std::unique_ptr<TpsCSSAttribute> Clone() const override {
        return std::make_unique<TpsCSSBooleanAttribute>(*this);
    }
    void Assign(const TpsCSSAttribute& other) override;
    bool Equals(const TpsCSSAttribute& other) const override;
    void ApplyToCanvas(TpsCanvasFont& font) const override;
    void SetText(std::string_view text) override;
    int64_t IntValue() const override { return Value ? 1 : 0; }
    bool Value = false;

private:
    std::string_view TrueWord, FalseWord;
};

class TpsCSSStringAttribute : public TpsCSSAttribute {
public:
    using TpsCSSAttribute::TpsCSSAttribute;
    std::string TypedText() const override { return Value; }
    std::unique_ptr<TpsCSSAttribute> Clone() const override {
        return std::make_unique<TpsCSSStringAttribute>(*this);
    }
    void Assign(const TpsCSSAttribute& other) override;
    bool Equals(const TpsCSSAttribute& other) const override;
    void ApplyToCanvas(TpsCanvasFont& font) const override; // font-family sets the font name
    void SetText(std::string_view text) override { Value = text; }
    std::string Value;
};

class TpsCSSColorAttribute : public TpsCSSAttribute {
public:
    using TpsCSSAttribute::TpsCSSAttribute;
    std::string TypedText() const override { return ColorToCssText(Value); }
    std::unique_ptr<TpsCSSAttribute> Clone() const override {
        return std::make_unique<TpsCSSColorAttribute>(*this);
    }
    void Assign(const TpsCSSAttribute& other) override;
    bool Equals(const TpsCSSAttribute& other) const override;
    void ApplyToCanvas(TpsCanvasFont& font) const override; // color sets the font colour
    // Whether a color gives the font one: "inherit", an unreadable colour and "transparent" do not.
    bool GivesFontColor() const { return Id == ciColor && Value != clNone && Value != clTransparent; }
    // Empty: white; else ParseCssColor, clNone (text kept) when it fails.
    void SetText(std::string_view text) override;
    int64_t IntValue() const override { return Value; }
    TpsColor Value = clNone;
};

class TpsCSSFontSizeAttribute : public TpsCSSAttribute {
public:
    enum : uint8_t { fuPixels = 0, fuPoints = 1 };
    using TpsCSSAttribute::TpsCSSAttribute;
    std::string TypedText() const override { return std::to_string(Size) + (Unit == fuPoints ? "pt" : "px"); }
    std::unique_ptr<TpsCSSAttribute> Clone() const override {
        return std::make_unique<TpsCSSFontSizeAttribute>(*this);
    }
    void Assign(const TpsCSSAttribute& other) override;
    bool Equals(const TpsCSSAttribute& other) const override;
    // Pixels set the height directly; points become pixels at 96 DPI.
    void ApplyToCanvas(TpsCanvasFont& font) const override;
    void SetText(std::string_view text) override;
    int PixelHeight() const;
    int Size = 12;
    uint8_t Unit = fuPixels;
};

class TpsCSSLengthAttribute : public TpsCSSAttribute {
public:
    enum : uint8_t { luPixels = 0, luInches = 1 };
    using TpsCSSAttribute::TpsCSSAttribute;
    std::string TypedText() const override;
    std::unique_ptr<TpsCSSAttribute> Clone() const override {
        return std::make_unique<TpsCSSLengthAttribute>(*this);
    }
    void Assign(const TpsCSSAttribute& other) override;
    // Value, unit and kept text (not the id: equal margins of different sides are equal).
    bool Equals(const TpsCSSAttribute& other) const override;
    void SetText(std::string_view text) override;
    int Pixels() const;
    double Value = 0;
    uint8_t Unit = luPixels;
};

// An attribute of the class that holds the property (nullptr for a shorthand id).
std::unique_ptr<TpsCSSAttribute> MakeCssAttribute(int id);

// Slot i holds the attribute of property id i or nothing; the list owns its attributes.
class TpsCSSAttributeList {
public:
    TpsCSSAttributeList() = default;
    TpsCSSAttributeList(const TpsCSSAttributeList& other);
    TpsCSSAttributeList& operator=(const TpsCSSAttributeList& other);
    TpsCSSAttribute* GetAttribute(int id) const;
    bool HasAttribute(int id) const { return GetAttribute(id) != nullptr; }
    // Stores a clone, or assigns to the attribute already there.
    void SetAttribute(int id, const TpsCSSAttribute& attribute);
    // The attribute must exist.
    void DeleteAttribute(int id);
    void Merge(const TpsCSSAttributeList& other);
    bool Equals(const TpsCSSAttributeList& other) const;
    void RemoveEqualAttributes(const TpsCSSAttributeList& other);
    std::string GetDeclarations() const;
    int SlotCount() const { return static_cast<int>(Slots.size()); }

    bool LineBreaks = false;
    bool Indent = false;
    // Colours without a kept text as #rrggbb rather than by name (inline styles go to mail
    // programs that know few colour names).
    bool HexColors = false;

private:
    std::vector<std::unique_ptr<TpsCSSAttribute>> Slots;
};

void ApplyAttributesToCanvas(const TpsCSSAttributeList& list, TpsCanvasFont& font);
// Applies what is new or different in newList.
void ApplyChangedAttributesToCanvas(const TpsCSSAttributeList& oldList, TpsCanvasFont& font,
                                    const TpsCSSAttributeList& newList);
// Pixels of a length attribute / the stored value; both require the attribute (assertion otherwise).
int GetLengthValue(const TpsCSSAttributeList& list, int id);
int64_t GetAttributeValue(const TpsCSSAttributeList& list, int id);
TpsTextAlign GetTextAlign(const TpsCSSAttributeList& list); // None without text-align

class TpsStyle {
public:
    TpsStyle(int id, std::string_view declarations);
    // Reads "name: value; ..." (unknown properties are kept as such; invalid values raise).
    void SetDeclarations(std::string_view text);
    // Raises EpsHtmlEditCssParserUnknownAttributeException / ...InvalidAttributeValueException.
    void SetAttributeAsString(std::string_view name, std::string_view value);
    void SetBorderShorthand(int id, std::string_view value);
    void AddUnknownAttribute(std::string_view name, std::string_view value);
    std::string GetDeclarations();
    std::string GetUnknownDeclarations() const;
    // The declarations as the style text gave them, in their order and with their values as
    // written, unknown properties included; what was changed since (or never written) follows
    // in the typed form. Inline styles are written back with it.
    std::string GetInlineDeclarations() const;
    std::string GetCssText();
    std::string Key() const { return IsClass ? "." + Name : Name; }
    // Equal attributes and equal unknown properties.
    bool Equals(const TpsStyle& other) const;
    // Also drops the unknown properties that the other holds with an equal value.
    void RemoveEqualAttributes(const TpsStyle& other);
    int TextAlign() const { return static_cast<int>(GetTextAlign(Attributes)); }
    void SetTextAlign(int value);
    void SetBackgroundColor(std::string_view text) { SetAttributeAsString("background-color", text); }
    std::string GetStringAttribute(int id) const;
    // Overwrites the stored integer of an attribute that must exist.
    void SetAttributeValue(int id, int value);
    const std::vector<std::pair<std::string, std::string>>& Unknown() const { return UnknownProperties; }

    int Id;
    std::string Name;
    bool Writable = true;
    bool IsClass = false;
    TpsCSSAttributeList Attributes;
    bool LineBreaks = false, MultiLine = false, BraceOwnLine = false, Indent = false;

private:
    friend std::unique_ptr<TpsStyle> CopyStyle(const TpsStyle& style);
    void SetOneAttribute(int id, std::string_view value);
    std::vector<std::pair<std::string, std::string>> UnknownProperties;
    // Every declaration given to SetDeclarations: lower-cased name, trimmed value.
    std::vector<std::pair<std::string, std::string>> Written;
};

// "name: value; ..." cut into trimmed (name, value) pairs; a ";" inside quotes or brackets
// (url(data:...;base64,...)) belongs to its value; pieces without ":" are skipped.
std::vector<std::pair<std::string, std::string>> SplitDeclarations(std::string_view text);
// The declarations as written, normalised ("name:value;" each, names in lower case), no value
// parsed: the key by which two inline style texts are one style.
std::string WrittenDeclarations(std::string_view text);

std::unique_ptr<TpsStyle> CopyStyle(const TpsStyle& style);
// The declarations of b without those that a holds with equal values.
std::string DeclarationsDifference(std::string_view a, std::string_view b);

class TpsStyleSheet {
public:
    // Handler of an unknown property: (caller, sheet, style name, handled, property name).
    using TUnknownHandler =
        std::function<void(void* caller, TpsStyleSheet& sheet, const std::string& styleName, bool& handled,
                           const std::string& property)>;

    TpsStyleSheet();
    ~TpsStyleSheet();
    TpsStyleSheet(const TpsStyleSheet&) = delete;
    TpsStyleSheet& operator=(const TpsStyleSheet&) = delete;

    // The id of the existing style of that key, else of a new one.
    int AddStyle(std::string_view name, bool isClass, bool writable, std::string_view declarations);
    int AddStyleObject(std::unique_ptr<TpsStyle> style);
    int IndexOfName(std::string_view key) const;
    TpsStyle* FindStyle(std::string_view key) const;
    TpsStyle* GetStyle(int id) const;
    TpsStyle& Styles(int id) const { return *StyleList[static_cast<size_t>(id)]; }
    int Count() const { return static_cast<int>(StyleList.size()); }
    int HighestId() const { return Count() - 1; }
    static std::string StyleKey(std::string_view name, bool isClass);
    bool StyleHasAttribute(int styleId, int attributeId) const;
    // 0 left, 1 right, 2 otherwise.
    int GetFloat(int styleId) const;
    void SetStyleAttribute(std::string_view name, std::string_view property, const TUnknownHandler& handler,
                           void* caller, bool isClass, std::string_view value);
    std::string GetCssText();
    void Clear();
    int InternalEmptyId() const { return InternalEmpty; }
    // The internal style made for a written declaration text (WrittenDeclarations), -1 when none.
    int FindInlineStyle(const std::string& writtenText) const;
    void IndexInlineStyle(const std::string& writtenText, int id) { InlineIndex[writtenText] = id; }

    // Called first when the sheet is destroyed (the style context tree uses it).
    std::function<void()> OnDestroy;
    bool Beautify = false;

private:
    std::vector<std::unique_ptr<TpsStyle>> StyleList;
    std::map<std::string, int> Index;
    std::unordered_map<std::string, int> InlineIndex;
    int InternalEmpty = -1;
};

// The built-in default rules, CSS text with CR LF line ends.
std::string_view DefaultStyleSheetCss();
// Reads CSS text into the sheet through SetStyleAttribute (unknown properties are kept).
void ImportCssIntoSheet(TpsStyleSheet& sheet, std::string_view css, int strictness);

// Computed attribute lists per path of style ids below the body, built on first use.
using TpsStyleIDArray = std::vector<int>;

class TpsStyleContextTree {
public:
    explicit TpsStyleContextTree(TpsStyleSheet* sheet);
    ~TpsStyleContextTree();
    TpsStyleContextTree(const TpsStyleContextTree&) = delete;
    TpsStyleContextTree& operator=(const TpsStyleContextTree&) = delete;

    void SetStyleSheet(TpsStyleSheet* sheet);
    // The sheet; a tree without one is a consistency failure.
    TpsStyleSheet& GetStyleSheet() const;
    // Tells every listener, then frees every node.
    void ClearCache();
    void AddListener(const void* owner, TpsNotifyEvent handler) { Listeners.Add(owner, std::move(handler)); }
    void RemoveListener(const void* owner) { Listeners.Remove(owner); }
    int ListenerCount() const { return Listeners.Count(); }
    // The body's attributes overridden level by level by each style of the path.
    const TpsCSSAttributeList& Lookup(const TpsStyleIDArray& path);

private:
    struct TNode {
        int StyleId;
        TpsCSSAttributeList Computed;
        std::map<int, std::unique_ptr<TNode>> Children;
    };
    TNode& FindNode(const TpsStyleIDArray& path);
    TpsStyleSheet* Sheet = nullptr;
    std::unique_ptr<TNode> Root;
    TpsNotificationEventHandlerList Listeners;
};

} // namespace vorn
