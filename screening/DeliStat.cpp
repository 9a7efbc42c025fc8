// Delivery-status text reader for the bounce analysis.

#include "screening/DeliStat.h"

#include "platform/net/MailAddress.h"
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

namespace {

// The value of an address-type field split at its first ";": the type (lower case, trimmed;
// "" for an untyped value) and the address with one trailing ">" and then one leading "<"
// removed.
void SplitAddressField(std::string_view value, std::string& type, std::string& address) {
    const std::size_t semi = value.find(';');
    type = semi == std::string_view::npos ? std::string() : AsciiLowerCase(TrimText(value.substr(0, semi)));
    address = TrimText(semi == std::string_view::npos ? value : value.substr(semi + 1));
    if (!address.empty() && address.back() == '>') address.pop_back();
    if (!address.empty() && address.front() == '<') address.erase(0, 1);
}

} // namespace

bool IsReportedAddress(std::string_view address) {
    const std::size_t at = address.rfind('@');
    return IsValidAddressSpec(address) && at != std::string_view::npos && at > 0 && at + 1 < address.size();
}

std::string ReportedAddress(std::string_view value) {
    std::string type, address;
    SplitAddressField(value, type, address);
    return (type.empty() || type == "rfc822") && IsReportedAddress(address) ? address : std::string();
}

std::string ReportedRfc822Address(std::string_view value) {
    std::string type, address;
    SplitAddressField(value, type, address);
    return type == "rfc822" && IsReportedAddress(address) ? address : std::string();
}

std::string WithoutComments(std::string_view text) {
    std::string out;
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (depth > 0) {
            if (c == '\\')
                ++i;
            else if (c == '(')
                ++depth;
            else if (c == ')')
                --depth;
            continue;
        }
        if (c == '(') {
            ++depth;
            out += ' '; // a comment parts the words around it
        } else {
            out += c;
        }
    }
    return out;
}

std::string ActionWord(std::string_view value) {
    const std::string text = TrimText(WithoutComments(value));
    return AsciiLowerCase(text.substr(0, text.find_first_of(" \t;,")));
}

std::string StatusCodeOf(std::string_view value) {
    return FindEnhancedCode(WithoutComments(value));
}

namespace {

// The reply of an "smtp;" diagnostic (the text after the ";", trimmed); false for another type.
bool SmtpReplyOf(std::string_view diagnostic, std::string& reply) {
    const std::size_t semi = diagnostic.find(';');
    if (semi == std::string_view::npos || !SameTextAscii(TrimText(diagnostic.substr(0, semi)), "smtp"))
        return false;
    reply = TrimText(diagnostic.substr(semi + 1));
    return true;
}

bool OpensWithReplyCode(const std::string& reply) {
    return reply.size() >= 3 && (reply[0] >= '2' && reply[0] <= '5') && reply[1] >= '0' && reply[1] <= '9' &&
           reply[2] >= '0' && reply[2] <= '9';
}

} // namespace

std::string DiagnosticStatusCode(std::string_view diagnostic) {
    std::string reply;
    if (!SmtpReplyOf(diagnostic, reply)) return {};
    const std::string code = FindEnhancedCode(reply);
    if (code.empty() || (OpensWithReplyCode(reply) && reply[0] != code[0])) return {};
    return code;
}

bool IsBouncedAction(const std::string& action, const std::string& statusCode) {
    if (action == "delivered" || action == "relayed" || action == "expanded") return false;
    if (action == "failed" || action == "delayed") return true;
    // No Action, or a word of the server's own ("failure", "error", "deliverable"): a success
    // status says it is none.
    return statusCode.empty() || statusCode[0] != '2';
}

bool TDeliveryReport::FinalRecipient(std::string& address) const {
    address = ReportedAddress(Value("Final-Recipient"));
    return !address.empty();
}

bool TDeliveryReport::Status(std::string& code) const {
    code = StatusCodeOf(Value("Status"));
    return !code.empty();
}

namespace {

// The code of a group's Status; without one, the code of its remote reply. Some servers report
// only the class ("5.0.0") and leave the detail to the remote reply.
std::string RefinedStatus(std::string_view status, const std::string& diagnostic) {
    std::string code = StatusCodeOf(status);
    if (code.empty()) return DiagnosticStatusCode(diagnostic);
    if (code.size() == 5 && code.compare(1, 4, ".0.0") == 0) {
        const std::string detail = DiagnosticStatusCode(diagnostic);
        if (!detail.empty() && detail[0] == code[0]) code = detail;
    }
    return code;
}

// "smtp; 550 ...": a diagnostic that carries the remote server's reply code.
bool IsSmtpReply(const std::string& diagnostic) {
    std::string reply;
    return SmtpReplyOf(diagnostic, reply) && OpensWithReplyCode(reply);
}

} // namespace

bool TDeliveryReport::DetailedStatus(std::string& code) const {
    const bool found = Status(code);
    code = RefinedStatus(Value("Status"), Value("Diagnostic-Code"));
    return found;
}

namespace {

// The fields of one recipient as they are met, made into a TRecipient by Finished.
struct TRecipientFields {
    bool hasFinal = false, hasOriginal = false;
    std::string original, final, diagnosticCode, otherDiagnostic;
    const std::string *action = nullptr, *status = nullptr; // the first of each counts

    // A group of fields is a recipient once one of these four is met.
    bool Any() const { return hasFinal || hasOriginal || action || status; }

    TDeliveryReport::TRecipient Finished() const {
        TDeliveryReport::TRecipient r;
        // Original-Recipient is the address as the sender gave it; Final-Recipient may be what a
        // forward, an alias or a mail store made of it.
        r.Address = !original.empty() ? original : final;
        r.InReport = !r.Address.empty();
        if (action) r.Action = ActionWord(*action);
        r.StatusCode = RefinedStatus(status ? std::string_view(*status) : std::string_view(), diagnosticCode);
        r.SmtpReply = IsSmtpReply(diagnosticCode);
        r.Diagnostic =
            diagnosticCode + (otherDiagnostic.empty() || diagnosticCode.empty() ? "" : " ") + otherDiagnostic;
        return r;
    }
};

} // namespace

std::vector<TDeliveryReport::TRecipient> TDeliveryReport::Recipients() const {
    std::vector<TRecipient> out;
    for (int g = 0; g < groups_; ++g) {
        TRecipientFields r;
        for (const TField& f : fields_) {
            if (f.Group != g) continue;
            const bool isFinal = SameTextAscii(f.Name, "Final-Recipient");
            const bool isOriginal = !isFinal && SameTextAscii(f.Name, "Original-Recipient");
            // Some servers write several recipients into one group, with no empty line between
            // them: a recipient field met again begins the next recipient.
            if ((isFinal && r.hasFinal) || (isOriginal && r.hasOriginal)) {
                out.push_back(r.Finished());
                r = TRecipientFields{};
            }
            if (isFinal) {
                r.final = ReportedAddress(f.Value);
                r.hasFinal = true;
            } else if (isOriginal) {
                r.original = ReportedRfc822Address(f.Value);
                r.hasOriginal = true;
            } else if (SameTextAscii(f.Name, "Action")) {
                if (!r.action) r.action = &f.Value;
            } else if (SameTextAscii(f.Name, "Status")) {
                if (!r.status) r.status = &f.Value;
            } else if (SameTextAscii(f.Name, "Diagnostic-Code")) {
                if (r.diagnosticCode.empty()) r.diagnosticCode = f.Value;
            } else if (EndsTextAscii(f.Name, "-Diagnostic")) {
                r.otherDiagnostic += (r.otherDiagnostic.empty() ? "" : " ") + f.Value;
            }
        }
        if (r.Any()) out.push_back(r.Finished());
    }
    return out;
}

} // namespace vorn
