// The vCard reader: unfolding, parameters, value decoding and escapes.

#include "platform/addr/VCard.h"

#include "platform/net/MimeCoding.h"
#include "platform/os/OsFiles.h"
#include "platform/text/Charset.h"

namespace vorn {

namespace {

// Looks only at the text before the first colon, so a value that merely mentions the encoding does
// not count. A line without a colon is searched whole.
bool IsQuotedPrintableHeader(std::string_view line) {
    size_t colon = line.find(':');
    std::string head = AsciiUpperCase(line.substr(0, colon));
    return head.find("QUOTED-PRINTABLE") != std::string::npos;
}

// Physical lines joined into logical ones.
std::vector<std::string> UnfoldLines(std::string_view bytes) {
    std::vector<std::string> lines;
    bool quotedPrintable = false;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t end = bytes.find('\n', pos);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = bytes.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // For a last line without a newline this steps past the end of the input, which ends the
        // loop.
        pos = end + 1;
        // Tested before the folding rule because the line after a soft break may itself start with
        // a blank that belongs to the value. The flag comes from the logical line's header and
        // holds for its continuations; without it, the "=" padding that ends a base64 line would
        // be stripped as well.
        if (!lines.empty() && quotedPrintable && !lines.back().empty() && lines.back().back() == '=') {
            lines.back().pop_back(); // a soft line break of the encoded value
            lines.back() += line;
        } else if (!lines.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            // Only one blank is the fold mark; further ones are content, so "NOTE:ab" followed by
            // "  cd" gives "NOTE:ab cd".
            lines.back() += line.substr(1);
        } else {
            lines.emplace_back(line);
            quotedPrintable = IsQuotedPrintableHeader(line);
        }
    }
    return lines;
}

// Splits at the separator outside double quotes.
std::vector<std::string_view> SplitOutsideQuotes(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"')
            quoted = !quoted;
        else if (text[i] == separator && !quoted) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(text.substr(start));
    return parts;
}

std::string Unquote(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

// Fills property from one unfolded line. False means no colon outside quotes or an empty name;
// property may then be partly filled and is to be dropped. The stored value is decoded to UTF-8
// but still has its backslash escapes, so that VCardComponents can tell "\;" from a separator.
bool ParsePropertyLine(std::string_view line, TVCardProperty& property) {
    // The name and parameters end at the first ":" outside a quoted parameter value.
    size_t colon = std::string_view::npos;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon == std::string_view::npos) return false;
    std::vector<std::string_view> head = SplitOutsideQuotes(line.substr(0, colon), ';');
    std::string name = AsciiUpperCase(TrimText(head[0]));
    // "item1.tel" gives Group "item1" in its original case and Name "TEL".
    if (size_t dot = name.find('.'); dot != std::string::npos) {
        property.Group = std::string(TrimText(head[0]).substr(0, dot));
        name = name.substr(dot + 1);
    }
    if (name.empty()) return false;
    property.Name = name;
    for (size_t i = 1; i < head.size(); ++i) {
        std::string_view param = head[i];
        size_t equals = param.find('=');
        if (equals == std::string_view::npos) {
            std::string bare = AsciiUpperCase(TrimText(param));
            if (bare.empty()) continue;
            // A parameter without "=" is either an encoding or a type: "TEL;HOME" is stored as
            // TYPE=HOME, "PHOTO;BASE64" as ENCODING=BASE64, so later lookups need only the full
            // form.
            if (bare == "QUOTED-PRINTABLE" || bare == "BASE64" || bare == "8BIT" || bare == "7BIT")
                property.Params.emplace_back("ENCODING", bare);
            else
                property.Params.emplace_back("TYPE", std::string(TrimText(param)));
        } else {
            property.Params.emplace_back(AsciiUpperCase(TrimText(param.substr(0, equals))),
                                         Unquote(TrimText(param.substr(equals + 1))));
        }
    }
    std::string_view raw = line.substr(colon + 1);
    std::string encoding = AsciiUpperCase(property.Param("ENCODING"));
    std::string value;
    if (encoding == "QUOTED-PRINTABLE")
        value = DecodeQuotedPrintable(raw);
    else if (encoding == "B" || encoding == "BASE64")
        value = DecodeBase64(raw);
    else
        value = std::string(raw);
    std::string charset = property.Param("CHARSET");
    // Runs after the transfer decoding, since the charset describes the decoded bytes.
    if (!charset.empty()) value = CharsetToUtf8(value, charset);
    // Fallback for bytes that are still not UTF-8: a lone E9 byte becomes "é".
    if (!IsValidUtf8(value)) value = Windows1252ToUtf8(value);
    property.Value = std::move(value);
    return true;
}

} // namespace

// The first match wins, and an absent parameter looks the same as an empty one. Keys are stored in
// upper case and compared exactly, so name must be upper case.
std::string TVCardProperty::Param(std::string_view name) const {
    for (const auto& [key, value] : Params)
        if (key == name) return value;
    return {};
}

// Covers repeated TYPE parameters as well as comma lists: TYPE="home,work" lost its quotes in
// parsing, so its comma separates here.
bool TVCardProperty::HasType(std::string_view type) const {
    for (const auto& [key, value] : Params) {
        if (key != "TYPE") continue;
        for (std::string_view part : SplitOutsideQuotes(value, ','))
            if (SameTextAscii(TrimText(part), type)) return true;
    }
    return false;
}

// The pointer refers into Properties and is invalid once that vector is changed or destroyed.
// Parsed names are upper case, so name must be too.
const TVCardProperty* TVCard::Find(std::string_view name) const {
    for (const TVCardProperty& p : Properties)
        if (p.Name == name) return &p;
    return nullptr;
}

std::vector<const TVCardProperty*> TVCard::FindAll(std::string_view name) const {
    std::vector<const TVCardProperty*> found;
    for (const TVCardProperty& p : Properties)
        if (p.Name == name) found.push_back(&p);
    return found;
}

std::string TVCard::Text(std::string_view name) const {
    const TVCardProperty* p = Find(name);
    return p ? VCardUnescape(p->Value) : std::string();
}

std::vector<TVCard> ParseVCards(std::string_view bytes) {
    // A byte order mark would otherwise become part of the first property name, and the first
    // BEGIN would not be recognised.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    std::vector<TVCard> cards;
    bool inside = false;
    for (const std::string& line : UnfoldLines(bytes)) {
        TVCardProperty property;
        if (!ParsePropertyLine(line, property)) continue;
        std::string value = AsciiUpperCase(TrimText(property.Value));
        // Each BEGIN opens a new card, so cards.back() exists whenever inside is true. Properties
        // outside a card are dropped, while a card whose END is missing is still returned.
        if (property.Name == "BEGIN" && value == "VCARD") {
            cards.emplace_back();
            inside = true;
        } else if (property.Name == "END" && value == "VCARD") {
            inside = false;
        } else if (inside) {
            cards.back().Properties.push_back(std::move(property));
        }
    }
    return cards;
}

// Escapes are consumed in pairs from the left, so two backslashes followed by "n" give one
// backslash and an "n", not a line break. An unknown escape or a trailing backslash is kept as it
// stands.
std::string VCardUnescape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '\\' && i + 1 < value.size()) {
            char next = value[i + 1];
            if (next == 'n' || next == 'N') {
                out += '\n';
                ++i;
                continue;
            }
            if (next == ',' || next == ';' || next == ':' || next == '\\') {
                out += next;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Needs the raw Value, not the result of Text(), because splitting must come before unescaping:
// "Doe\;Smith;Ann;" gives "Doe;Smith", "Ann" and an empty third part.
std::vector<std::string> VCardComponents(std::string_view value) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\') {
            ++i; // the escaped character never separates
        } else if (value[i] == ';') {
            parts.push_back(VCardUnescape(value.substr(start, i - start)));
            start = i + 1;
        }
    }
    parts.push_back(VCardUnescape(value.substr(start)));
    return parts;
}

} // namespace vorn
