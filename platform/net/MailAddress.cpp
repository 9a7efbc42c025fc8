// Parsing and formatting mail addresses as users write them and headers carry them.

#include "platform/net/MailAddress.h"

#include "platform/net/MimeCoding.h"

#include <unicode/uidna.h>

#include <memory>

namespace vorn {

namespace {

// Turns address text into name and address pairs and writes them back, either for people or for
// message headers. ParseAddressList cuts the text at separators outside quotes, comments and angle
// brackets, and ParseEntry resolves each piece; neither checks the address. That check comes on
// the way out: TransportAddress and FormatAddressHeader call IsValidAddressSpec first and then
// HeaderAddress, which converts the domain. FormatAddressHeader also picks a form for each name
// and tracks the output column to decide where to fold.
std::string Trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return std::string(s.substr(b, e - b));
}

// The characters that may stand in a name without quotes. The dot is not among them, so "Sales
// Dept." is written in quotes.
bool IsAtext(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '/':
    case '=':
    case '?':
    case '^':
    case '_':
    case '`':
    case '{':
    case '|':
    case '}':
    case '~':
        return true;
    default:
        return false;
    }
}

// One entry of a list, already split: "Name <addr>", "addr (Comment)", "addr".
TMailAddress ParseEntry(std::string_view entry) {
    TMailAddress result;
    std::string name;  // text outside angle brackets, quotes resolved
    std::string angle; // text inside angle brackets
    std::string comment;
    bool hasAngle = false;
    bool nameHadEncoded = false;
    for (std::size_t i = 0; i < entry.size(); ++i) {
        char c = entry[i];
        if (c == '"') {
            for (++i; i < entry.size() && entry[i] != '"'; ++i) {
                if (entry[i] == '\\' && i + 1 < entry.size()) ++i;
                name += entry[i];
            }
        } else if (c == '(') {
            int depth = 1;
            std::string text;
            // Comments nest: only the parenthesis that brings depth back to 0 ends the text, so
            // "(a (b) c)" gives "a (b) c".
            for (++i; i < entry.size() && depth > 0; ++i) {
                if (entry[i] == '\\' && i + 1 < entry.size()) {
                    text += entry[++i];
                    continue;
                }
                if (entry[i] == '(') ++depth;
                if (entry[i] == ')' && --depth == 0) break;
                text += entry[i];
            }
            // The first comment that is not blank wins; it serves as the name only when the entry
            // has no angle brackets.
            if (comment.empty()) comment = Trim(text);
        } else if (c == '<') {
            hasAngle = true;
            std::size_t close = entry.find('>', i + 1);
            // An unclosed "<" takes the rest of the entry as the address.
            if (close == std::string_view::npos) close = entry.size();
            angle = std::string(entry.substr(i + 1, close - i - 1));
            i = close;
        } else {
            if (c == '=' && i + 1 < entry.size() && entry[i + 1] == '?') nameHadEncoded = true;
            name += c;
        }
    }
    (void)nameHadEncoded;
    if (hasAngle) {
        result.Address = Trim(angle);
        // A source route "@a,@b:box@host" keeps the box only.
        std::size_t colon = result.Address.find(':');
        if (!result.Address.empty() && result.Address[0] == '@' && colon != std::string::npos)
            result.Address = result.Address.substr(colon + 1);
        // Decoding follows the removal of quotes, so encoded words inside quotes are read too. The
        // outer Trim drops blanks that decoding itself produced, such as from a leading "_".
        result.Name = Trim(DecodeHeaderWords(Trim(name)));
    } else {
        // No brackets: the text is the address; a comment may carry the name.
        std::string plain = Trim(name);
        // Blanks inside the address go as well: "box @ host" becomes "box@host".
        std::string collapsed;
        for (char ch : plain)
            if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n') collapsed += ch;
        result.Address = collapsed;
        result.Name = DecodeHeaderWords(comment);
    }
    return result;
}

// A quoted string for a display name that holds specials.
std::string QuoteName(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        // Escaped so that the unquoting in ParseEntry gives back the same name.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

bool IsAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// The address as a header may carry it: a non-ASCII domain in its ASCII (IDNA) form.
// A non-ASCII mailbox name cannot be sent without SMTPUTF8 and is refused.
std::string HeaderAddress(const std::string& address) {
    // Returned as it is, without any check for blanks or line breaks; both callers run
    // IsValidAddressSpec beforehand.
    if (IsAscii(address)) return address;
    std::size_t at = address.rfind('@');
    if (at == std::string::npos || !IsAscii(std::string_view(address).substr(0, at)))
        throw EMimeError("Invalid e-mail address: \"" + address + "\"");
    std::string domain = address.substr(at + 1);
    UErrorCode status = U_ZERO_ERROR;
    // Non-transitional processing keeps letters such as "ß" distinct instead of mapping them to
    // "ss", which could name another domain.
    std::unique_ptr<UIDNA, void (*)(UIDNA*)> idna(uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII, &status),
                                                  uidna_close);
    if (U_FAILURE(status)) throw EMimeError("Invalid e-mail address: \"" + address + "\"");
    char buf[512];
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t len = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), buf,
                                         sizeof buf, &info, &status);
    // Faults in the domain name itself, such as a label that is too long, are reported in
    // info.errors and not in status, so both are tested.
    if (U_FAILURE(status) || info.errors != 0 || len <= 0 || len >= static_cast<int32_t>(sizeof buf))
        throw EMimeError("Invalid e-mail address: \"" + address + "\"");
    return address.substr(0, at + 1) + std::string(buf, static_cast<std::size_t>(len));
}

} // namespace

std::string TransportAddress(const std::string& address) {
    if (!IsValidAddressSpec(address)) throw EMimeError("Invalid e-mail address: \"" + address + "\"");
    return HeaderAddress(address);
}

std::string TMailAddress::Text() const {
    if (Name.empty()) return Address;
    bool needsQuotes = false;
    // Bytes from 0x80 up neither force quotes nor get encoded, so this text is for display;
    // FormatAddressHeader writes the form for headers.
    for (unsigned char c : Name)
        if (c < 0x80 && !IsAtext(c) && c != ' ') needsQuotes = true;
    return (needsQuotes ? QuoteName(Name) : Name) + " <" + Address + ">";
}

TMailAddressList ParseAddressList(std::string_view text) {
    TMailAddressList list;
    std::size_t start = 0;
    bool inQuote = false, inAngle = false;
    int comment = 0;
    // Handles the text from start up to, but not including, end, then sets start just behind the
    // separator at end.
    auto flush = [&](std::size_t end) {
        std::string_view entry = text.substr(start, end - start);
        // A group name ("Friends: a@b, c@d;") is dropped.
        std::size_t colon = std::string_view::npos;
        bool q = false;
        for (std::size_t k = 0; k < entry.size(); ++k) {
            if (entry[k] == '"') q = !q;
            // The search stops at the first "<" or "@", so the colon of a source route
            // "<@a,@b:box@host>" is not taken for the end of a group name. In "Friends: a@b" the
            // colon at index 7 leaves " a@b".
            if (!q && (entry[k] == '<' || entry[k] == '@')) break;
            if (!q && entry[k] == ':') {
                colon = k;
                break;
            }
        }
        if (colon != std::string_view::npos) entry = entry.substr(colon + 1);
        TMailAddress a = ParseEntry(entry);
        // Drops the empty pieces that come from doubled separators, from the CR and LF of one line
        // end, and from "Name <>".
        if (!a.Address.empty()) list.push_back(std::move(a));
        start = end + 1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Inside quotes separators are plain text, and a backslash skips the next character so
        // that an escaped quote does not end the string.
        if (inQuote) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inQuote = false;
        } else if (comment > 0) {
            if (c == '\\')
                ++i;
            else if (c == '(')
                ++comment;
            else if (c == ')')
                --comment;
        } else if (inAngle) {
            // Nothing but ">" matters here, which keeps the commas of a source route from
            // splitting the entry.
            if (c == '>') inAngle = false;
        } else if (c == '"')
            inQuote = true;
        else if (c == '(')
            comment = 1;
        else if (c == '<')
            inAngle = true;
        else if (c == ',' || c == ';' || c == '\r' || c == '\n')
            flush(i);
    }
    // The last entry has no separator behind it. If the text ends in one, start equals the size
    // and flush sees an empty entry, which it drops.
    if (start <= text.size()) flush(text.size());
    return list;
}

TMailAddress ParseAddress(std::string_view text) {
    TMailAddressList list = ParseAddressList(text);
    return list.empty() ? TMailAddress{} : list.front();
}

std::string AddressListText(const TMailAddressList& list) {
    std::string out;
    for (const TMailAddress& a : list) {
        if (!out.empty()) out += ", ";
        out += a.Text();
    }
    return out;
}

// Looks at single bytes only: an "@" is not required, and bytes from 0x80 up pass so that
// HeaderAddress can deal with them. Quoted mailbox names and bracketed host literals are refused.
bool IsValidAddressSpec(std::string_view address) {
    if (address.empty()) return false;
    for (unsigned char c : address) {
        // This also stops CR and LF, which would otherwise end the header line in the middle of an
        // address.
        if (c <= ' ' || c == 0x7F) return false;
        switch (c) {
        case '<':
        case '>':
        case ',':
        case ';':
        case '(':
        case ')':
        case '\\':
        case '"':
        case '[':
        case ']':
            return false;
        default:
            break;
        }
    }
    return true;
}

namespace {

// Folds a plain (atom or quoted) item before blanks so that lines stay within 76 characters
// where a blank allows it; a blank after a backslash belongs to a quoted pair and stays.
std::string FoldAtBlanks(const std::string& item, std::size_t column, std::size_t& endColumn) {
    std::string out;
    std::size_t lineStart = column; // column at which the text of this line began
    std::size_t i = 0;
    while (i < item.size()) {
        std::size_t next = item.find(' ', i + 1);
        while (next != std::string::npos && item[next - 1] == '\\')
            next = item.find(' ', next + 1);
        if (next == std::string::npos) next = item.size();
        std::size_t wordLen = next - i;
        // The break goes before the blank, so the blank itself marks the continuation line and
        // unfolding restores the text. At column 70 the piece " <box@host>" of 11 characters would
        // reach 81; it moves to a new line and the column becomes 11.
        if (i > 0 && item[i] == ' ' && column + wordLen > 76 && column > lineStart) {
            out += "\r\n";
            column = 0;
            lineStart = 0;
        }
        out.append(item, i, wordLen);
        column += wordLen;
        i = next;
    }
    endColumn = column;
    return out;
}

// True when the name has a run of more than 60 characters without a blank: such a word
// cannot be folded and goes out as encoded words instead.
bool HasLongWord(std::string_view name) {
    std::size_t run = 0;
    for (char c : name) {
        // A blank resets the count, so only an unbroken run of 61 or more gives true.
        run = c == ' ' ? 0 : run + 1;
        if (run > 60) return true;
    }
    return false;
}

} // namespace

std::string FormatAddressHeader(const TMailAddressList& list, std::size_t firstLineUsed) {
    std::string out;
    std::size_t lineLen = firstLineUsed;
    for (std::size_t n = 0; n < list.size(); ++n) {
        const TMailAddress& a = list[n];
        // Checked for each entry before it is written; one bad address raises and the caller gets
        // no partial header.
        if (!IsValidAddressSpec(a.Address)) throw EMimeError("Invalid e-mail address: \"" + a.Address + "\"");
        const std::string address = HeaderAddress(a.Address);
        std::string item;
        bool encoded = false;
        // A line break in a name is never data a reader can show: it becomes a blank.
        std::string name = a.Name;
        for (char& c : name)
            if (c == '\r' || c == '\n' || c == '\t') c = ' ';
        if (n) {
            out += ',';
            ++lineLen;
        }
        if (!name.empty()) {
            bool plain = IsPlainHeaderText(name) && !HasLongWord(name);
            // A name goes out in one of three forms: bare atoms, a quoted string, or encoded words
            // when it is not plain ASCII or has a word too long to fold.
            bool atoms = plain;
            for (unsigned char c : name)
                if (!IsAtext(c) && c != ' ') atoms = false;
            // Blanks at the ends or in a row would not surely survive as bare atoms, so such a
            // name is quoted although its characters are harmless.
            if (atoms && name.front() != ' ' && name.back() != ' ' && name.find("  ") == std::string::npos)
                item = name;
            else if (plain)
                item = QuoteName(name);
            else {
                // The extra 1 is the blank that is put before every entry but the first.
                item = EncodeHeaderWords(name, lineLen + (n ? 1 : 0));
                encoded = true;
                const std::size_t lastBreak = item.rfind("\r\n");
                // The column at which the encoded name ends: counted from the last break, or from
                // the current column if there is none.
                const std::size_t lastLine =
                    lastBreak == std::string::npos ? lineLen + 1 + item.size() : item.size() - lastBreak - 2;
                // The 3 stands for " <" and ">". When they do not fit with the address, the break
                // added here makes the blank of " <" start a continuation line.
                if (lastLine + address.size() + 3 > 76) item += "\r\n";
            }
            item += " <" + address + ">";
        } else {
            item = address;
        }
        if (n) {
            // Only the part up to the first possible break has to fit: the first encoded word of
            // an encoded name, otherwise the first word.
            std::size_t firstLen = item.find_first_of(encoded ? "\r" : " ");
            if (firstLen == std::string::npos) firstLen = item.size();
            // At column 70 an entry that begins with "Support" would reach 70 + 1 + 7 = 78, so it
            // starts on a new line, where the blank added below marks the continuation.
            if (lineLen + 1 + firstLen > 76) {
                out += "\r\n";
                lineLen = 0;
            }
            out += ' ';
            ++lineLen;
        }
        // Encoded items already hold their own breaks and must not pass through FoldAtBlanks; only
        // the column is worked out again.
        if (encoded) {
            out += item;
            std::size_t lastBreak = item.rfind("\r\n");
            lineLen = lastBreak == std::string::npos ? lineLen + item.size() : item.size() - lastBreak - 2;
        } else {
            // The column goes in by value and comes back by reference, so lineLen can serve as
            // both.
            out += FoldAtBlanks(item, lineLen, lineLen);
        }
    }
    return out;
}

} // namespace vorn
