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

std::string_view TrimTrailingWhite(std::string_view text) {
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Writes a value for double quotes: the characters that would end the value or the tag go as entities.
std::string EscapeValue(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '"')
            out += "&quot;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

} // namespace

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

void TpsMarkupTagParser::Changed() {
    if (OnChange) OnChange(*this);
}

void TpsMarkupTagParser::SetAttribute(const std::string&, const std::string&) {}

void TpsMarkupTagParser::Parse(std::string_view text) {
    Kind_ = tkStart;
    Name_.clear();
    const size_t open = text.find('<'), close = text.find('>');
    if (open == std::string_view::npos || close == std::string_view::npos || open > close) return;
    std::string_view body = text.substr(open + 1, close - open - 1);
    SkipWhiteSpace(body);
    if (body.empty()) return;
    size_t end = 0;
    while (end < body.size() && !IsWhiteSpace(body[end]) && !(body[end] == '/' && end > 0))
        ++end;
    std::string_view word = body.substr(0, end);
    if (word.front() == '/') {
        SetKind(tkEnd);
        word.remove_prefix(1);
    }
    SetName(word);
    std::string_view attributes = body.substr(end);
    while (!attributes.empty())
        if (!ReadAttribute(attributes)) break;
}

bool TpsMarkupTagParser::ReadAttribute(std::string_view& text) {
    SkipWhiteSpace(text);
    if (text.empty()) return true;
    size_t end = 0;
    while (end < text.size() && !IsWhiteSpace(text[end]) && text[end] != '=')
        ++end;
    const std::string_view name = text.substr(0, end);
    if (name == "/") {
        SetKind(tkEmpty);
        text = {};
        return true;
    }
    if (name.empty()) return false;
    std::string_view rest = text.substr(end);
    SkipWhiteSpace(rest);
    if (rest.empty() || rest.front() != '=') return false;
    rest.remove_prefix(1);
    std::string value;
    if (!(StrictQuoting ? ReadStrictValue(rest, value) : ReadValue(rest, value))) return false;
    SetAttribute(NormalName(name), value);
    text = rest;
    return true;
}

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
    const size_t stop = text.find_first_of("=\"'");
    if (stop == std::string_view::npos) {
        const size_t last = text.find_last_not_of(" \t/");
        if (last == std::string_view::npos) {
            value.clear();
            return true;
        }
        value = TrimTrailingWhite(text.substr(0, last + 1));
        text.remove_prefix(last + 1);
        return true;
    }
    if (text[stop] != '=') {
        value = TrimTrailingWhite(text.substr(0, stop));
        text.remove_prefix(stop + 1);
        return true;
    }
    // The "=" belongs to the next attribute: step back over white space and that attribute's name.
    size_t at = stop;
    while (at > 0 && IsWhiteSpace(text[at - 1]))
        --at;
    while (at > 0 && !IsWhiteSpace(text[at - 1]))
        --at;
    if (at > 0) {
        size_t valueEnd = at;
        while (valueEnd > 0 && IsWhiteSpace(text[valueEnd - 1]))
            --valueEnd;
        value = TrimTrailingWhite(text.substr(0, valueEnd));
        text.remove_prefix(at);
        return true;
    }
    // No blank before the next name: the "=" is part of this value (href=page?id=5), which runs to
    // the next white space, as HTML reads it.
    size_t end = 0;
    while (end < text.size() && !IsWhiteSpace(text[end]))
        ++end;
    value = text.substr(0, end);
    text.remove_prefix(end);
    return true;
}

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
    Names.clear();
    Values.clear();
    Parse(text);
    Changed();
}

int TpsMarkupTag::IndexOfName(const std::string& normalName) const {
    for (size_t i = 0; i < Names.size(); ++i)
        if (Names[i] == normalName) return static_cast<int>(i);
    return -1;
}

void TpsMarkupTag::SetAttribute(const std::string& name, const std::string& value) {
    const std::string key = NormalName(name);
    const int index = IndexOfName(key);
    if (!value.empty() || !DeleteEmptyAttributes) {
        if (index >= 0) {
            SetAttributeValue(index, value);
        } else {
            Names.push_back(key);
            Values.push_back(value);
            AttributeChanged(key, value);
        }
    } else if (index >= 0) {
        Names.erase(Names.begin() + index);
        Values.erase(Values.begin() + index);
        AttributeRemoved(key);
    }
    Changed();
}

bool TpsMarkupTag::GetAttribute(std::string_view name, std::string& value) {
    const std::string key = NormalName(name);
    const int index = IndexOfName(key);
    if (index < 0) {
        value.clear();
        return false;
    }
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

void TpsMarkupTag::SetAttributeValue(int index, const std::string& value) {
    if (index < 0 || index >= AttributeCount()) return;
    Values[static_cast<size_t>(index)] = value;
    AttributeChanged(Names[static_cast<size_t>(index)], value);
}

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
    AttributeRemoved(std::string(name));
}

void TpsMarkupTag::ClearAttributes() {
    for (const std::string& n : std::vector<std::string>(Names))
        AttributeRemoved(n);
    Names.clear();
    Values.clear();
}

void TpsMarkupTag::SetContent(std::string_view text) {
    Content_ = text;
    Changed();
}

std::string TpsMarkupTag::GetText() {
    std::string text;
    if (!Name().empty()) {
        text = Kind() == tkEnd ? "</" : "<";
        text += Name();
        for (size_t i = 0; i < Names.size(); ++i)
            text.append(" ").append(Names[i]).append("=\"").append(EscapeValue(Values[i])).append("\"");
        text += Kind() == tkEmpty ? " />" : ">";
    }
    if (OnTextBuilt) OnTextBuilt(*this, text);
    return text;
}

int TpsMarkupTagList::Add(std::unique_ptr<TpsMarkupTag> tag) {
    Tags.push_back(std::move(tag));
    return Count() - 1;
}

bool IsInlineStartTagCode(int code, uint8_t kind) {
    return code >= 0 && code < 10 && kind == tkStart;
}
bool IsInlineEndTagCode(int code, uint8_t kind) {
    return code >= 0 && code < 10 && kind == tkEnd;
}

} // namespace vorn
