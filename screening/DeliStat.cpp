// Delivery-status text reader for the bounce analysis.

#include "screening/DeliStat.h"

#include "platform/os/OsFiles.h"
#include "platform/text/Charset.h"

namespace vorn {

namespace {

bool IsDigits(std::string_view s, std::size_t min, std::size_t max) {
    if (s.size() < min || s.size() > max) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The first RFC 3463 code in text that stands as a word of its own.
std::string FindEnhancedCode(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '2' && text[i] != '4' && text[i] != '5') continue;
        if (i > 0 && (text[i - 1] == '.' || (text[i - 1] >= '0' && text[i - 1] <= '9'))) continue;
        std::size_t end = i;
        while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.'))
            ++end;
        std::string_view word = text.substr(i, end - i);
        if (!word.empty() && word.back() == '.') word.remove_suffix(1); // end of a sentence
        if (IsEnhancedStatusCode(word)) return std::string(word);
    }
    return {};
}

} // namespace

bool IsEnhancedStatusCode(std::string_view code) {
    std::size_t d1 = code.find('.');
    if (d1 != 1 || (code[0] != '2' && code[0] != '4' && code[0] != '5')) return false;
    std::size_t d2 = code.find('.', 2);
    if (d2 == std::string_view::npos) return false;
    return IsDigits(code.substr(2, d2 - 2), 1, 3) && IsDigits(code.substr(d2 + 1), 1, 3);
}

void TDeliveryReport::LoadText(std::string_view text) {
    fields_.clear();
    groups_ = 0;
    int group = 0;
    bool groupHasLines = false;
    bool lastWasField = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        std::string_view line =
            text.substr(pos, end == std::string_view::npos ? text.size() - pos : end - pos);
        if (end == std::string_view::npos)
            pos = text.size();
        else
            pos = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
        if (TrimText(line).empty()) {
            // An empty line ends the group; several in a row end it once.
            if (groupHasLines) ++group;
            groupHasLines = false;
            lastWasField = false;
            continue;
        }
        groupHasLines = true;
        if ((line[0] == ' ' || line[0] == '\t') && lastWasField) {
            std::string more = TrimText(line);
            TField& f = fields_.back();
            f.Value = f.Value.empty() ? more : f.Value + " " + more;
            continue;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            lastWasField = false;
            continue;
        }
        fields_.push_back({TrimText(line.substr(0, colon)), TrimText(line.substr(colon + 1)), group});
        lastWasField = true;
    }
    groups_ = groupHasLines ? group + 1 : group;
}

std::string TDeliveryReport::Value(std::string_view name) const {
    for (const TField& f : fields_)
        if (SameTextAscii(f.Name, name)) return f.Value;
    return {};
}

std::string TDeliveryReport::Value(int group, std::string_view name) const {
    for (const TField& f : fields_)
        if (f.Group == group && SameTextAscii(f.Name, name)) return f.Value;
    return {};
}

bool TDeliveryReport::FinalRecipient(std::string& address) const {
    address.clear();
    std::string v = Value("Final-Recipient");
    std::size_t semi = v.find(';');
    if (semi == std::string::npos) return false;
    std::string a = TrimText(std::string_view(v).substr(semi + 1));
    if (a.size() < 3) return false;
    if (a.back() == '>') a.pop_back();
    if (!a.empty() && a.front() == '<') a.erase(0, 1);
    address = a;
    return true;
}

bool TDeliveryReport::Status(std::string& code) const {
    code = Value("Status");
    return !code.empty();
}

bool TDeliveryReport::DetailedStatus(std::string& code) const {
    bool found = Status(code);
    // Some servers report only the class ("5.0.0") and leave the detail to the remote reply.
    if (code.size() == 5 && code.compare(1, 4, ".0.0") == 0) {
        std::string diag = Value("Diagnostic-Code");
        std::size_t semi = diag.find(';');
        if (semi != std::string::npos &&
            SameTextAscii(TrimText(std::string_view(diag).substr(0, semi)), "smtp")) {
            std::string detail = FindEnhancedCode(std::string_view(diag).substr(semi + 1));
            if (!detail.empty() && detail[0] == code[0]) code = detail;
        }
    }
    return found;
}

} // namespace vorn
