// Bounce analysis and the message summary of the screener's preview.

#include "screening/MsgMod.h"

#include "common/WebStuff.h"
#include "platform/net/MailAddress.h"
#include "platform/os/OsFiles.h"
#include "platform/text/Charset.h"
#include "screening/DeliStat.h"

#include <charconv>

namespace vorn {

namespace {

// Analyses a loaded mail in one pass over its MIME parts, building the bounce facts and an HTML
// summary side by side. AnalyseMessage resets the results, AnalysePart passes report parts and
// returned originals to TBounceLogic and adds one summary paragraph per part, and Finish then
// turns the reported groups into bounced recipients. Finish comes last because it combines facts
// that may arrive in different parts: the report, the original's To address and the human-readable
// text. The paragraph helpers at the end lay out plain lines as HTML and do no escaping
// themselves.
bool SameAddress(std::string_view a, std::string_view b) {
    std::string ta = TrimText(a);
    return !ta.empty() && SameTextAscii(ta, TrimText(b));
}

} // namespace

void TBounceLogic::ReadDeliveryStatus(std::string_view text, TBounceFacts& facts) const {
    facts.Report = std::string(text);
    TDeliveryReport report;
    report.LoadText(text);
    // Replaces the earlier list instead of adding to it, so Report and Reported describe the same
    // part when a message has several.
    facts.Reported = report.Recipients();
}

namespace {

// How servers word a recipient that does not exist when they give no detailed status.
bool WordsUnknownAddress(std::string_view text) {
    static const char* const phrases[] = {"unrouteable address", "unroutable address", "unknown user",
                                          "user unknown",        "no such user",       "unknown local part",
                                          "unknown local-part",  "no such recipient",  "mailbox unknown"};
    // The phrases are matched against lowered text, so a new one must be written in lower case.
    const std::string lower = AsciiLowerCase(text);
    for (const char* p : phrases)
        if (lower.find(p) != std::string::npos) return true;
    return false;
}

// The lines that follow the address in a report's human-readable text, up to the next empty
// line (where servers put the reason for that address).
std::string ReasonAfterAddress(std::string_view humanText, const std::string& address) {
    // Lowering ASCII letters keeps the byte length, so offsets found in lower also fit humanText,
    // from which the result is cut in its original case.
    const std::string lower = AsciiLowerCase(humanText);
    const std::size_t at = lower.find(AsciiLowerCase(address));
    if (at == std::string::npos) return {};
    std::size_t end = lower.find("\n\n", at);
    const std::size_t crlf = lower.find("\r\n\r\n", at);
    // "\r\n\r\n" does not contain "\n\n", so both forms of an empty line are searched and the
    // nearer one ends the reason. With neither, the reason runs to the end of the text.
    if (crlf != std::string::npos && (end == std::string::npos || crlf < end)) end = crlf;
    return std::string(humanText.substr(at, end == std::string::npos ? std::string::npos : end - at));
}

} // namespace

void TBounceLogic::Finish(std::string_view humanText, TBounceFacts& facts) const {
    // Rebuilt from Reported each time, so a second call does not double the recipients.
    facts.Recipients.clear();
    for (const TDeliveryReport::TRecipient& r : facts.Reported) {
        if (!IsBouncedAction(r.Action, r.StatusCode)) continue;
        TBouncedRecipient b;
        b.Address = r.Address;
        b.InReport = r.InReport;
        b.StatusCode = r.StatusCode;
        b.Delayed = r.Action == "delayed";
        // The original's address can stand in only when the report has a single group; with two
        // groups nothing tells which of them it belongs to.
        if (b.Address.empty() && facts.Reported.size() == 1) b.Address = facts.OriginalTo;
        // Keeps the rule that a recipient's address is never empty, on which IsBounce and the
        // address search in ReasonAfterAddress rely.
        if (b.Address.empty()) continue;
        // A permanent failure whose status gives no detail and whose reason is no remote reply:
        // the words of the report decide whether the address does not exist.
        if (!b.Delayed && b.StatusCode == "5.0.0" && !r.SmtpReply)
            b.UnknownAddress = WordsUnknownAddress(r.Diagnostic) ||
                               WordsUnknownAddress(ReasonAfterAddress(humanText, b.Address));
        facts.Recipients.push_back(std::move(b));
    }
}

bool TBounceLogic::SenderIsBounceRecipient(const TMimeMessage& bounce, const TMimeMessage& original) {
    // A list mailing's bounce goes to its return path when one is set, so Sender and
    // Return-Path count as much as From.
    std::vector<std::string> senders;
    for (const TMailAddress& a : original.From)
        senders.push_back(a.Address);
    // May be empty when the original has no Sender; SameAddress never matches an empty address, so
    // that entry cannot produce a false hit.
    senders.push_back(original.Sender);
    for (const THeaderLine& h : original.Headers)
        if (SameTextAscii(h.Name, "Return-Path")) senders.push_back(ParseAddress(h.Value).Address);
    for (const TMailAddress& to : bounce.To)
        for (const std::string& s : senders)
            if (SameAddress(s, to.Address)) return true;
    return false;
}

void TBounceLogic::ReadMailingId(const TMimeMessage& original, TBounceFacts& facts) {
    std::string id = TrimText(original.HeaderValue("X-Mailing-Id"));
    // For example "12345678-42" gives the date text "12345678" and the number 42, while
    // "12345678-42x" keeps the date text and gives 0.
    std::size_t dash = id.find('-');
    if (id.empty() || dash == std::string::npos) return;
    facts.MailingIdDate = id.substr(0, dash);
    std::string_view number = std::string_view(id).substr(dash + 1);
    int32_t value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The whole rest must be consumed: a second dash, trailing letters or a value beyond 32 bits
    // gives 0.
    facts.MailingIdNumber = (ec == std::errc() && end == number.data() + number.size()) ? value : 0;
}

void TBounceLogic::ReadAttachedMessage(const TMimeMessage& bounce, const TMimePart& part,
                                       TBounceFacts& facts) const {
    // Set before the sender check, so an attached message from someone else still counts as
    // attached but supplies no address or mailing id.
    facts.MsgAttached = true;
    // Data holds the part's decoded bytes: the whole original or its header block only.
    TMimeMessage original = TMimeMessage::LoadFromString(part.Data);
    if (!SenderIsBounceRecipient(bounce, original)) return;
    facts.PossibleOriginalAttached = true;
    // The first original with a usable address wins; a later one does not replace it.
    if (facts.OriginalTo.empty() && !original.To.empty()) facts.OriginalTo = TrimText(original.To[0].Address);
    ReadMailingId(original, facts);
}

void TMsgModule::LoadMessage(const std::string& fileName) {
    // When reading the file raises, the assignment does not happen, so the previous message and
    // its facts stay together.
    message_ = TMimeMessage::LoadFromFile(fileName);
    AnalyseMessage();
}

void TMsgModule::LoadFromString(std::string_view bytes) {
    message_ = TMimeMessage::LoadFromString(bytes);
    AnalyseMessage();
}

std::string TMsgModule::ReadPartText(const TMimePart& part) {
    return part.Kind == TMimePartKind::Text ? part.Text : part.Data;
}

void TMsgModule::AnalyseMessage() {
    bodyKind_ = kBodyNone;
    // A fresh record is needed for each message: ReadAttachedMessage fills OriginalTo only while
    // it is empty, so an old address would otherwise stick.
    facts_ = TBounceFacts{};
    const std::string messageType = AsciiLowerCase(message_.ContentType.MediaType);
    summary_ = HtmlParagraph("Content-Type: " + EscapeHtml(messageType));
    // A message without parts takes its body kind from its own content type. It returns before
    // Finish, so it has no recipients and is no bounce.
    if (message_.Parts.empty()) {
        if (messageType == "text/plain")
            bodyKind_ = kBodyPlain;
        else if (messageType == "text/html")
            bodyKind_ = kBodyHtml;
        return;
    }
    std::string humanText; // the report's first text/plain part
    for (std::size_t i = 0; i < message_.Parts.size(); ++i) {
        const TMimePart& part = message_.Parts[i];
        AnalysePart(static_cast<int>(i), part);
        // An empty text/plain part leaves humanText empty, so the next one gets its chance.
        if (humanText.empty() && part.Kind == TMimePartKind::Text &&
            AsciiLowerCase(part.ContentType.MediaType) == "text/plain")
            humanText = part.Text;
    }
    // Must wait for the loop, since the returned original usually follows the report that may need
    // its address.
    logic_.Finish(humanText, facts_);
}

void TMsgModule::AnalysePart(int index, const TMimePart& part) {
    std::string ctype = AsciiLowerCase(part.ContentType.MediaType);
    const std::string parent = std::to_string(part.Parent);
    std::string line;
    // Tested before Kind, so a headers-only original is recognised whether the reader classed the
    // part as text or as file.
    if (ctype == "text/rfc822-headers") {
        // A returned original of which only the header block came back.
        logic_.ReadAttachedMessage(message_, part, facts_);
        line = "Attachment: " + ctype + " " + TextToParagraphs("<b>Found message headers</b>\r\n", false) +
               " / " + parent;
    } else if (part.Kind == TMimePartKind::File) {
        if (ctype == "message/delivery-status") {
            logic_.ReadDeliveryStatus(ReadPartText(part), facts_);
            std::string recipients;
            // Groups without an address are left out of the joined list but remain in Reported for
            // Finish.
            for (const TDeliveryReport::TRecipient& r : facts_.Reported)
                if (!r.Address.empty()) recipients += (recipients.empty() ? "" : ", ") + r.Address;
            line = "Attachment: " + ctype + " " +
                   TextToParagraphs("<b>Final Recipient: " + EscapeHtml(recipients) + "</b>\r\n" +
                                        EscapeHtml(facts_.Report),
                                    false) +
                   " / " + parent;
        } else if (ctype == "message/rfc822") {
            logic_.ReadAttachedMessage(message_, part, facts_);
            line = "Attachment: " + ctype + " " + TextToParagraphs("<b>Found a message</b>\r\n", false) +
                   " / " + parent;
        } else {
            std::string cid = part.ContentId;
            if (!cid.empty() && cid.front() == '<') {
                cid.erase(0, 1);
                // A lone "<" is empty after the erase, and pop_back on an empty string is
                // undefined, hence the second test.
                if (!cid.empty()) cid.pop_back();
            }
            line = "Attachment (" + EscapeHtml(part.FileName) + "/" + EscapeHtml(cid) +
                   "): " + EscapeHtml(ctype) + " / " + parent;
        }
    } else {
        // Only the parts with index 0 and 1 decide the body kind; later text parts just get their
        // summary line.
        if (index == 0) {
            // An untyped first part takes the message's own type, for the body kind and for the
            // summary line below.
            if (ctype.empty()) ctype = AsciiLowerCase(message_.ContentType.MediaType);
            if (ctype == "text/plain")
                bodyKind_ = kBodyPlain;
            else if (ctype == "text/html")
                bodyKind_ = kBodyHtml;
        } else if (index == 1) {
            // Either order of plain and HTML gives kBodyPlainAndHtml; two plain parts stay
            // kBodyPlain.
            if (ctype == "text/plain" && bodyKind_ == kBodyHtml)
                bodyKind_ = kBodyPlainAndHtml;
            else if (ctype == "text/html" && bodyKind_ == kBodyPlain)
                bodyKind_ = kBodyPlainAndHtml;
        }
        line = "Text: " + EscapeHtml(ctype) + " / " + parent;
    }
    const std::string boundary = part.ContentType.Param("boundary");
    if (!boundary.empty()) line += "<br>" + EscapeHtml(boundary);
    summary_ += HtmlParagraph(line);
}

std::string TMsgModule::SummaryPage() const {
    // The subject is escaped here, whereas summary_ is already HTML and must not be escaped again.
    return HtmlPageHead() + HtmlParagraph("Subject: " + EscapeHtml(message_.Subject)) + summary_ +
           HtmlPageTail();
}

std::string TextLinesToParagraphs(const std::vector<std::string>& lines, bool keepBlankBreaks) {
    std::string out;
    std::string paragraph;
    for (const std::string& raw : lines) {
        std::string line = TrimText(raw);
        if (!line.empty()) {
            paragraph = paragraph.empty() ? line : paragraph + "<br>\r\n" + line;
            continue;
        }
        // With keepBlankBreaks, the lines "a", "", "", "b" give paragraph a, one break for the
        // second empty line, then paragraph b; without it the break is missing.
        if (!paragraph.empty())
            out += HtmlParagraph(paragraph);
        else if (keepBlankBreaks)
            out += "<br>\r\n";
        paragraph.clear();
    }
    // Writes the last paragraph when no empty line follows it.
    if (!paragraph.empty()) out += HtmlParagraph(paragraph);
    return out;
}

std::string TextToParagraphs(std::string_view text, bool keepBlankBreaks) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    // As a string list reads text: a last line break ends the last line, it starts no new one.
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(pos));
            break;
        }
        lines.emplace_back(text.substr(pos, end - pos));
        // CR LF is skipped as one break, so "a\r\n\r\nb" gives "a", "" and "b". The length test
        // keeps a CR at the very end from reading past the text.
        pos = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    return TextLinesToParagraphs(lines, keepBlankBreaks);
}

} // namespace vorn
