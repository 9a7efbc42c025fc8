// The tag reader and writer: lenient parsing of one tag text, attribute storage, rendering.

#include "htmledit/markup/psTagParser.h"

#include "htmledit/base/psStrings.h"

namespace vorn {

namespace {

void SkipWhiteSpace(std::string_view& text) {
    size_t i = 0;
    while (i < text.size() && IsWhiteSpace(text[i]))
        ++i;
    text.remove_prefix(i);
}

// The end of the tag at open by the scanner; npos when a quote breaks or the text ends first.
size_t ScanTagEnd(std::string_view text, size_t open) {
    // The character at open is skipped, so the scanner's first input is the one that tells a name
    // from a declaration. A broken quote ends the loop early, since no later character can bring
    // the scanner out of that state.
    TpsTagEndScanner scanner;
    for (size_t i = open + 1; i < text.size() && !scanner.Broken(); ++i)
        if (scanner.Feed(text[i])) return i;
    return std::string_view::npos;
}

// The scanner and TextOfValue share this test, and they must agree: what the writer leaves as a
// bare "<" inside quotes must not break those quotes when the text is read again. "%" is not in
// the set, which lets "<%name%>" through.
bool StartsTag(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '/' || c == '!' || c == '?';
}

} // namespace

// Takes one character and returns true when it is the ">" that closes the tag. In <a title="x>y">
// the first ">" arrives in sQuoted and gives false; the second arrives in sAttribute, after the
// closing quote, and gives true.
bool TpsTagEndScanner::Feed(char c) {
    switch (State) {
    case sFirst:
        // In a declaration quotes have no meaning, so its first ">" ends it.
        State = c == '!' || c == '?' ? sDeclaration : sName;
        return c == '>';
    case sName:
        if (IsWhiteSpace(c) || c == '/') State = sAttribute;
        return c == '>';
    case sDeclaration:
        return c == '>';
    case sAttribute:
        if (c == '=') State = sBeforeValue;
        return c == '>';
    case sBeforeValue:
        // A quote opens a quoted value only here, as the first thing after "=" and white space.
        // One inside an unquoted value is an ordinary character, and the ">" after it still ends
        // the tag.
        if (IsQuote(c)) {
            State = sQuoted;
            Quote = c;
        } else if (!IsWhiteSpace(c)) {
            State = sUnquoted;
        }
        return c == '>';
    case sUnquoted:
        if (IsWhiteSpace(c)) State = sAttribute;
        return c == '>';
    case sQuotedLess:
        // A "<" in quotes followed by a tag start is taken as proof that the quote was left open,
        // as in title="x <b>. The state is final, and callers fall back to a plain search for ">".
        if (StartsTag(c)) {
            State = sBroken;
            return false;
        }
        // The character after "<" still needs the ordinary quoted handling: it may be the closing
        // quote, or another "<" that has to be watched in turn.
        [[fallthrough]];
    case sQuoted:
        if (c == Quote)
            State = sAttribute;
        else
            State = c == '<' ? sQuotedLess : sQuoted;
        return false;
    case sBroken:
        return false;
    }
    return false;
}

// Falls back to the first ">" after open when the quotes cannot be trusted, so a tag with an
// unclosed quote still ends somewhere. The result is npos only when no ">" follows.
size_t FindTagEnd(std::string_view text, size_t open) {
    const size_t end = ScanTagEnd(text, open);
    return end != std::string_view::npos ? end : text.find('>', open);
}

// The first character is taken to be "<" without a check. There is no fallback here: a tag with
// broken quotes is not whole, nor is text that goes on after the closing ">".
bool IsWholeTagText(std::string_view tagText) {
    return !tagText.empty() && ScanTagEnd(tagText, 0) == tagText.size() - 1;
}

// Takes an int so that a negative value can stand for the end of the text.
bool EndsTagName(int c) {
    return c < 0 || c == '>' || c == '/' || IsWhiteSpace(static_cast<char>(c));
}

// NextGreater keeps the first ">" found beyond an earlier open, so the calls must come with open
// rising. Once it is npos no later tag can end either, and the return before the scan saves
// running to the end of the text for each remaining "<".
size_t TpsTagEndFinder::Find(size_t open) {
    if (NextGreater != std::string_view::npos && NextGreater <= open) NextGreater = Text.find('>', open);
    if (NextGreater == std::string_view::npos) return NextGreater;
    const size_t end = ScanTagEnd(Text, open);
    return end != std::string_view::npos ? end : NextGreater;
}

TpsMarkupTagParser::TpsMarkupTagParser(bool caseSensitive, bool deleteEmptyAttributes, bool strictQuoting)
    : DeleteEmptyAttributes(deleteEmptyAttributes), LowerCaseNames(!caseSensitive),
      StrictQuoting(strictQuoting) {}

std::string TpsMarkupTagParser::NormalName(std::string_view name) const {
    return LowerCaseNames ? AsciiLower(name) : std::string(name);
}

void TpsMarkupTagParser::SetName(std::string_view name) {
    Name_ = NormalName(name);
    NameChanged(Name_);
    Changed();
}

void TpsMarkupTagParser::SetKind(uint8_t kind) {
    Kind_ = kind;
    KindChanged(kind);
    Changed();
}

// Runs after each step of a parse, so a listener can see a tag whose attributes are still being
// added.
void TpsMarkupTagParser::Changed() {
    if (OnChange) OnChange(*this);
}

void TpsMarkupTagParser::SetAttribute(const std::string&, const std::string&) {}
void TpsMarkupTagParser::SetBareAttribute(const std::string&) {}

std::string TpsMarkupTagParser::ValueOfText(const std::string&, std::string_view text) const {
    return std::string(text);
}

std::string TpsMarkupTagParser::TextOfValue(const std::string&, const std::string& value) const {
    // '"' would end the value (one read from single quotes may hold it), and a "<" that starts a
    // tag would break the quotes (TpsTagEndScanner); ">" and a merge tag "<%name%>" stay as they
    // are, to reach the mail unchanged.
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        // A "<" at the very end of the value stays as it is, because the closing quote that
        // follows does not start a tag. "&" is left alone too, so an entity already in the value
        // is written unchanged.
        if (value[i] == '"')
            out += "&quot;";
        else if (value[i] == '<' && i + 1 < value.size() && StartsTag(value[i + 1]))
            out += "&lt;";
        else
            out += value[i];
    }
    return out;
}

// Text without a usable tag leaves the kind at tkStart and the name empty. Attributes from an
// earlier parse are not cleared here; SetText does that first.
void TpsMarkupTagParser::Parse(std::string_view text) {
    Kind_ = tkStart;
    Name_.clear();
    const size_t open = text.find('<');
    // A ">" ahead of the first "<" rejects the text: "a > <b>" has them at 2 and 4 and gives no
    // tag.
    if (open == std::string_view::npos || text.find('>') < open) return;
    const size_t close = FindTagEnd(text, open);
    if (close == std::string_view::npos) return;
    std::string_view body = text.substr(open + 1, close - open - 1);
    SkipWhiteSpace(body);
    if (body.empty()) return;
    size_t end = 0;
    // A "/" in first place belongs to the word and marks an end tag; a later one stops it, so
    // "br/" gives the name "br" and leaves "/" for ReadAttribute.
    while (end < body.size() && !IsWhiteSpace(body[end]) && !(body[end] == '/' && end > 0))
        ++end;
    std::string_view word = body.substr(0, end);
    if (word.front() == '/') {
        // The kind is set before the name, so NameChanged already finds the right kind.
        SetKind(tkEnd);
        word.remove_prefix(1);
    }
    SetName(word);
    std::string_view attributes = body.substr(end);
    while (!attributes.empty())
        if (!ReadAttribute(attributes)) break;
}

// Takes one attribute off the front of text. False tells Parse to stop, keeping the attributes
// read so far.
bool TpsMarkupTagParser::ReadAttribute(std::string_view& text) {
    SkipWhiteSpace(text);
    if (text.empty()) return true;
    size_t end = 0;
    while (end < text.size() && !IsWhiteSpace(text[end]) && text[end] != '=' &&
           !(text[end] == '/' && end > 0))
        ++end;
    const std::string_view name = text.substr(0, end);
    if (name == "/") {
        // "</p/>" stays an end tag, as HTML reads it.
        if (Kind_ != tkEnd) SetKind(tkEmpty);
        text = {};
        return true;
    }
    if (name.empty() || name.front() == '/') return false;
    // A separate view looks ahead for "=", which allows "a = b". In "nowrap width=5" it meets "w"
    // instead, and text moves past "nowrap" alone.
    std::string_view rest = text.substr(end);
    SkipWhiteSpace(rest);
    if (rest.empty() || rest.front() != '=') {
        // Written without a value ("nowrap", "hidden"): the attribute is there all the same.
        SetBareAttribute(NormalName(name));
        text.remove_prefix(end);
        return true;
    }
    rest.remove_prefix(1);
    std::string value;
    if (!(StrictQuoting ? ReadStrictValue(rest, value) : ReadValue(rest, value))) return false;
    const std::string key = NormalName(name);
    SetAttribute(key, ValueOfText(key, value));
    text = rest;
    return true;
}

// The lenient reader finds some value in whatever it is given and returns true on each path.
bool TpsMarkupTagParser::ReadValue(std::string_view& text, std::string& value) {
    SkipWhiteSpace(text);
    if (text.empty()) {
        value.clear();
        return true;
    }
    const char first = text.front();
    // A lone "/" is the empty-tag mark, which the next attribute read finds.
    if (first == '/' && (text.size() == 1 || IsWhiteSpace(text[1]))) {
        value.clear();
        return true;
    }
    if (IsQuote(first)) {
        const size_t close = text.find(first, 1);
        if (close != std::string_view::npos) {
            value = text.substr(1, close - 1);
            text.remove_prefix(close + 1);
            return true;
        }
        // No closing quote: the value stops before the last "/", which is left as the empty-tag
        // mark. For <img alt="abc /> the text here is "abc / with its opening quote, the value
        // becomes "abc " and "/" remains.
        const size_t slash = text.rfind('/');
        if (slash != std::string_view::npos && slash > 0) {
            value = text.substr(1, slash - 1);
            text.remove_prefix(slash);
        } else {
            value = text.substr(1);
            text = {};
        }
        return true;
    }
    // An unquoted value runs to white space, as HTML reads it; a "/" that ends the tag text stays
    // there as the empty-tag mark (<img src=a.gif/>).
    size_t end = 0;
    while (end < text.size() && !IsWhiteSpace(text[end]))
        ++end;
    if (end == text.size() && end > 1 && text[end - 1] == '/') --end;
    value = text.substr(0, end);
    text.remove_prefix(end);
    return true;
}

// Accepts quoted values only and drops white space just after the opening quote, so " x " in
// quotes gives "x ". A failure here ends the reading of the tag's attributes.
bool TpsMarkupTagParser::ReadStrictValue(std::string_view& text, std::string& value) {
    SkipWhiteSpace(text);
    if (text.empty() || !IsQuote(text.front())) return false;
    const char quote = text.front();
    text.remove_prefix(1);
    SkipWhiteSpace(text);
    const size_t close = text.find(quote);
    if (close == std::string_view::npos) {
        value.clear();
        return false;
    }
    value = text.substr(0, close);
    text.remove_prefix(close + 1);
    return true;
}

TpsMarkupTag::TpsMarkupTag(std::string_view tagText, bool caseSensitive, bool deleteEmptyAttributes,
                           bool strictQuoting)
    : TpsMarkupTagParser(caseSensitive, deleteEmptyAttributes, strictQuoting) {
    if (!tagText.empty()) SetText(tagText);
}

void TpsMarkupTag::SetText(std::string_view text) {
    // Names, Values and Bare run in parallel, one entry per attribute at the same index, so they
    // must be changed together. Parse only adds to them, hence the clearing first.
    Names.clear();
    Values.clear();
    Bare.clear();
    Parse(text);
    Changed();
}

// Compares exactly, so callers pass the name through NormalName first.
int TpsMarkupTag::IndexOfName(const std::string& normalName) const {
    for (size_t i = 0; i < Names.size(); ++i)
        if (Names[i] == normalName) return static_cast<int>(i);
    return -1;
}

// A repeated name replaces the value but keeps its first position. With DeleteEmptyAttributes an
// empty value removes the attribute: class="a" followed by class="" leaves no class.
void TpsMarkupTag::SetAttribute(const std::string& name, const std::string& value) {
    const std::string key = NormalName(name);
    const int index = IndexOfName(key);
    if (!value.empty() || !DeleteEmptyAttributes) {
        if (index >= 0) {
            SetAttributeValue(index, value);
        } else {
            Names.push_back(key);
            Values.push_back(value);
            Bare.push_back(false);
            AttributeChanged(key, value);
        }
    } else if (index >= 0) {
        Names.erase(Names.begin() + index);
        Values.erase(Values.begin() + index);
        Bare.erase(Bare.begin() + index);
        AttributeRemoved(key);
    }
    Changed();
}

// Does not go through SetAttribute, so an attribute written without a value is kept even when
// DeleteEmptyAttributes is set.
void TpsMarkupTag::SetBareAttribute(const std::string& name) {
    const std::string key = NormalName(name);
    int index = IndexOfName(key);
    if (index < 0) {
        Names.push_back(key);
        Values.emplace_back();
        Bare.push_back(false);
        index = AttributeCount() - 1;
    }
    SetAttributeValue(index, {});
    // Has to follow SetAttributeValue, which resets the flag to false.
    Bare[static_cast<size_t>(index)] = true;
    Changed();
}

bool TpsMarkupTag::GetAttribute(std::string_view name, std::string& value) {
    const std::string key = NormalName(name);
    const int index = IndexOfName(key);
    if (index < 0) {
        value.clear();
        return false;
    }
    // The hook runs before the value is copied, so a value it updates is the one returned. The
    // index was found earlier, so the hook must not move the entries.
    AttributeRead(key);
    value = Values[static_cast<size_t>(index)];
    return true;
}

std::string TpsMarkupTag::GetAttribute(std::string_view name) {
    std::string value;
    GetAttribute(name, value);
    return value;
}

bool TpsMarkupTag::HasAttribute(std::string_view name) const {
    return IndexOfName(NormalName(name)) >= 0;
}

std::string TpsMarkupTag::GetAttributeName(int index) const {
    if (index < 0 || index >= AttributeCount()) return {};
    return Names[static_cast<size_t>(index)];
}

std::string TpsMarkupTag::GetAttributeValue(int index) {
    if (index < 0 || index >= AttributeCount()) return {};
    AttributeRead(Names[static_cast<size_t>(index)]);
    return Values[static_cast<size_t>(index)];
}

// Stores an empty value even with DeleteEmptyAttributes, and turns a bare attribute into one
// written with ="". An index out of range is ignored.
void TpsMarkupTag::SetAttributeValue(int index, const std::string& value) {
    if (index < 0 || index >= AttributeCount()) return;
    Values[static_cast<size_t>(index)] = value;
    Bare[static_cast<size_t>(index)] = false;
    AttributeChanged(Names[static_cast<size_t>(index)], value);
}

// A missing attribute and one that is no number both give false and -1; the return value tells
// them from a real "-1".
bool TpsMarkupTag::GetIntAttribute(std::string_view name, int& value) {
    std::string text;
    if (GetAttribute(name, text) && TryStrToIntSafe(text, value)) return true;
    value = -1;
    return false;
}

void TpsMarkupTag::DeleteAttribute(std::string_view name) {
    const int index = IndexOfName(NormalName(name));
    if (index < 0) return;
    Names.erase(Names.begin() + index);
    Values.erase(Values.begin() + index);
    Bare.erase(Bare.begin() + index);
    AttributeRemoved(std::string(name));
}

void TpsMarkupTag::ClearAttributes() {
    // The loop runs over a copy, so a hook that changes Names cannot upset it. The lists are still
    // filled while the hooks run.
    for (const std::string& n : std::vector<std::string>(Names))
        AttributeRemoved(n);
    Names.clear();
    Values.clear();
    Bare.clear();
}

void TpsMarkupTag::SetContent(std::string_view text) {
    Content_ = text;
    Changed();
}

// Builds the tag from the stored parts, for example <img src="a.gif" hidden /> for an empty tag
// with one valued and one bare attribute. Without a name the text is empty, yet OnTextBuilt is
// still called. The content set by SetContent is not included.
std::string TpsMarkupTag::GetText() {
    std::string text;
    if (!Name().empty()) {
        text = Kind() == tkEnd ? "</" : "<";
        text += Name();
        for (size_t i = 0; i < Names.size(); ++i) {
            text.append(" ").append(Names[i]);
            if (!Bare[i]) text.append("=\"").append(TextOfValue(Names[i], Values[i])).append("\"");
        }
        text += Kind() == tkEmpty ? " />" : ">";
    }
    if (OnTextBuilt) OnTextBuilt(*this, text);
    return text;
}

// The list takes ownership, and the result is the index of the new tag.
int TpsMarkupTagList::Add(std::unique_ptr<TpsMarkupTag> tag) {
    Tags.push_back(std::move(tag));
    return Count() - 1;
}

// Depends on the inline tags holding codes 0 to 9 in TpsTagCode. A tag of kind tkEmpty, such as
// "<b/>", counts as neither start nor end.
bool IsInlineStartTagCode(int code, uint8_t kind) {
    return code >= 0 && code < 10 && kind == tkStart;
}
bool IsInlineEndTagCode(int code, uint8_t kind) {
    return code >= 0 && code < 10 && kind == tkEnd;
}

} // namespace vorn
