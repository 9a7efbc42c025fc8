// The document's tag: tag code, style ids through the owner's callbacks, lengths and alignment.

#include "htmledit/markup/psHtmlTag.h"

#include "htmledit/base/psGlobals.h"
#include "htmledit/base/psStrings.h"

namespace vorn {

namespace {
// Gives a markup tag its meaning in the document: a code for its name, style ids asked from the
// owner's callbacks, and lengths and alignment read from its attributes. The code and the three
// ids are worked out on first request and cached, with tcUnknown and -2 marking an empty cache.
// Init stores the callbacks and empties the caches, so it has to run before an id is asked for;
// the constructors do this before they set the text.
std::string TextOfKind(uint8_t kind, int code) {
    const std::string name = TagNameOfCode(code);
    switch (kind) {
    case tkStart:
        return "<" + name + ">";
    case tkEnd:
        return "</" + name + ">";
    case tkEmpty:
        return "<" + name + " />";
    default:
        return {};
    }
}
} // namespace

TpsHtmlTag::TpsHtmlTag(const TpsHtmlTagStyleCallbacks& callbacks, uint8_t kind, int code)
    : TpsHtmlTag(callbacks, TextOfKind(kind, code)) {}

TpsHtmlTag::TpsHtmlTag(const TpsHtmlTagStyleCallbacks& callbacks, std::string_view tagText)
    : TpsMarkupTag({}, false, false, false) {
    Init(callbacks);
    // A kind other than start, end or empty arrives here as an empty text, and the tag then stays
    // without one.
    if (!tagText.empty()) SetText(tagText);
}

void TpsHtmlTag::Init(const TpsHtmlTagStyleCallbacks& callbacks) {
    // Checked once here because the id methods call them untested, and calling an empty
    // std::function throws.
    PsAssert(callbacks.InlineStyleToId && callbacks.StyleNameToId && callbacks.StyleIdToDeclarations &&
                 callbacks.StyleIdToName,
             "TpsHtmlTag.Init: a style callback is not assigned");
    Callbacks = callbacks;
    CommentText.clear();
    CustomTagText.clear();
    CustomTagContent.clear();
    CustomTagClosed = true;
    CachedCode = tcUnknown;
    ResetStyleIds();
}

std::string TpsHtmlTag::ValueOfText(const std::string& name, std::string_view text) const {
    return name == "style" ? DecodeEntities(text) : TpsMarkupTag::ValueOfText(name, text);
}

std::string TpsHtmlTag::TextOfValue(const std::string& name, const std::string& value) const {
    if (name != "style") return TpsMarkupTag::TextOfValue(name, value);
    // The ampersands go first; after the base call, those of entities it had written would be
    // escaped twice.
    return TpsMarkupTag::TextOfValue(name, ReplaceAll(value, "&", "&amp;"));
}

void TpsHtmlTag::NameChanged(const std::string&) {
    // Only the code and the tag style id derive from the name, so the class and inline ids stay
    // cached.
    CachedCode = tcUnknown;
    CachedTagStyleId = -2;
}

void TpsHtmlTag::AttributeChanged(const std::string& name, const std::string&) {
    if (AsciiLower(name) == "class") CachedClassStyleId = -2;
}

int TpsHtmlTag::TagCode() {
    // A name without a code leaves tcUnknown in the cache, so it is looked up again on each call.
    if (CachedCode == tcUnknown) CachedCode = TagCodeOfName(Name());
    return CachedCode;
}

void TpsHtmlTag::SetTagCode(int code) {
    SetName(TagNameOfCode(code));
}

int TpsHtmlTag::TagStyleId() {
    // The callback's -1 for an unknown name differs from -2, so that answer is cached too.
    if (CachedTagStyleId == -2) CachedTagStyleId = Callbacks.StyleNameToId(Name());
    return CachedTagStyleId;
}

int TpsHtmlTag::ClassStyleId() {
    // Class names carry a leading dot: class "note" is looked up as ".note".
    if (CachedClassStyleId == -2) CachedClassStyleId = Callbacks.StyleNameToId("." + GetAttribute("class"));
    return CachedClassStyleId;
}

void TpsHtmlTag::SetClassStyleId(int id) {
    CachedClassStyleId = -2;
    // An id of -1 leaves the attribute as it is; RemoveClass is what deletes it.
    if (id != -1) SetAttribute("class", Callbacks.StyleIdToName(id));
}

void TpsHtmlTag::RemoveClass() {
    DeleteAttribute("class");
    CachedClassStyleId = -2;
}

int TpsHtmlTag::InlineStyleId() {
    if (CachedInlineStyleId == -2) {
        const std::string style = GetAttribute("style");
        // A missing or empty style gives -1 without asking the callback.
        CachedInlineStyleId = style.empty() ? -1 : Callbacks.InlineStyleToId(style);
    }
    return CachedInlineStyleId;
}

void TpsHtmlTag::SetInlineStyleId(int id) {
    CachedInlineStyleId = -2;
    if (id == -1)
        DeleteAttribute("style");
    else
        SetAttribute("style", Callbacks.StyleIdToDeclarations(id));
}

void TpsHtmlTag::ResetStyleIds() {
    CachedTagStyleId = CachedClassStyleId = CachedInlineStyleId = -2;
}

bool TpsHtmlTag::GetIntLength(std::string_view attribute, int& value) {
    value = 0;
    const int code = TagCode();
    std::string text;
    if (!GetAttribute(attribute, text)) return false;
    if (code == tcTable || code == tcTd || code == tcTh) {
        const size_t percent = text.find('%');
        if (percent == std::string::npos) return TryStrToIntSafe(text, value);
        int v;
        if (!TryStrToIntSafe(text.substr(0, percent), v)) return false;
        // "50%" gives -50 and "120" gives 120; whatever follows the percent sign is ignored.
        value = -v;
        return true;
    }
    if (code == tcImg) return TryStrToIntSafe(text, value);
    return false;
}

void TpsHtmlTag::SetIntLength(std::string_view attribute, int value) {
    const int code = TagCode();
    // The reverse of GetIntLength: -50 is written as "50%". Widening before the negation keeps the
    // smallest int from overflowing.
    if ((code == tcTable || code == tcTd || code == tcTh) && value < 0)
        SetAttribute(std::string(attribute), std::to_string(-static_cast<long long>(value)) + "%");
    else
        SetAttribute(std::string(attribute), std::to_string(value));
}

int TpsHtmlTag::GetWidth() {
    int v;
    // 0 stands for a missing width as well as a real 0; HasWidth tells them apart.
    return GetIntLength("width", v) ? v : 0;
}

int TpsHtmlTag::GetHeight() {
    int v;
    return GetIntLength("height", v) ? v : 0;
}

bool TpsHtmlTag::HasWidth() {
    int v;
    return GetIntLength("width", v);
}

bool TpsHtmlTag::HasHeight() {
    int v;
    return GetIntLength("height", v);
}

int TpsHtmlTag::CellSpacing() {
    int v;
    // -1 means not given, since 0 is a real spacing.
    return GetIntAttribute("cellspacing", v) ? v : -1;
}

int TpsHtmlTag::CellPadding() {
    int v;
    return GetIntAttribute("cellpadding", v) ? v : -1;
}

int TpsHtmlTag::GetAlign() {
    static const char* const names[] = {"left", "right", "middle", "top", "bottom"};
    const std::string value = AsciiLower(GetAttribute("align"));
    // The position in names is the TpsAlign value, so both must keep the same order.
    for (int i = 0; i < 5; ++i)
        if (value == names[i]) return i;
    return alMiddle;
}

void TpsHtmlTag::SetAlign(int value) {
    static const char* const names[] = {"left", "right", "middle", "top", "bottom"};
    // Values outside 0 to 4 other than alRemove change nothing.
    if (value >= 0 && value <= 4)
        SetAttribute("align", names[value]);
    else if (value == alRemove && HasAttribute("align"))
        DeleteAttribute("align");
}

} // namespace vorn
