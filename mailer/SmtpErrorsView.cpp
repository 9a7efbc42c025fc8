// The report of a mailing session: summary from the session row, failures from the trail.

#include "mailer/SmtpErrorsView.h"

#include "common/Records.h"
#include "common/SessionModule.h"
#include "common/SessionModuleColumns.h"

#include <algorithm>
#include <cstdio>

namespace vorn {

namespace {

std::string Format(const char* format, int32_t a, int32_t b = 0, int32_t c = 0) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, a, b, c);
    return buffer;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Cancels the trail's range and restores its primary index, also when an error passes.
class TTrailGuard {
public:
    explicit TTrailGuard(TCellarTable& table) : FTable(table) {}
    ~TTrailGuard() noexcept(false) {
        FTable.CancelRange();
        FTable.SetIndexName("");
    }
    TTrailGuard(const TTrailGuard&) = delete;
    TTrailGuard& operator=(const TTrailGuard&) = delete;

private:
    TCellarTable& FTable;
};

// What the trail of a session records: its rows, the rows tried (any outcome) and the rows
// refused by the server.
struct TTrailCounts {
    int32_t Rows = 0, Tried = 0, ReplyErrors = 0;
};

TTrailCounts CountTrail(TCellarTable& t, int32_t sessionId) {
    TTrailCounts counts;
    const TTrailGuard guard(t);
    t.SetIndexName("");
    t.SetRange({Variant(sessionId)}, {Variant(sessionId)});
    for (t.First(); !t.Eof(); t.Next()) {
        const int32_t statusClass = t.FieldByName(cols::session::StatusClassOrd).AsInteger();
        ++counts.Rows;
        if (statusClass != scNotTried) ++counts.Tried;
        if (statusClass == scReplyError) ++counts.ReplyErrors;
    }
    return counts;
}

} // namespace

std::string TrailClassText(int statusClass) {
    switch (statusClass) {
    case scOutsideSendingError:
        return "Error outside of the core mail routine";
    case scTrailRelatedError:
        return "(reserved / trail building)";
    case scFormattingError:
        return "(reserved / formatting)";
    case scConnectError:
        return "Connection error";
    case scReplyError:
        return "Server gave error";
    case scSocketError:
        return "Socket problem";
    case scCatchAllNetError:
        return "General Indy problem";
    case scApplicationError:
        return "Application error";
    default:
        return "(unidentified error class)";
    }
}

std::string TSmtpErrorsPage::Build(int32_t sessionId) {
    Text.clear();
    TCellarTable& s = FModule->SessionTable;
    s.SetIndexName("");
    if (s.FindKey({Variant(sessionId)}))
        Text = SessionSummary(sessionId) + "\r\n\r\n" + TrailErrors(sessionId);
    return Text;
}

std::string TSmtpErrorsPage::SessionSummary(int32_t sessionId) {
    TCellarTable& s = FModule->SessionTable;
    std::string out;
    const auto stage = static_cast<TSessionStage>(s.FieldByName(cols::session::SendStage).AsInteger());
    switch (stage) {
    case TSessionStage::Interrupted:
        out = "Interrupted mailing: ";
        break;
    case TSessionStage::InProgress:
        out = "Mailing in progress: ";
        break;
    case TSessionStage::Completed:
        out = "Completed mailing: ";
        break;
    case TSessionStage::BouncesChecked:
        out = "Completed mailing checked for immediate bounces: ";
        break;
    default:
        return "";
    }
    // The session row is written after each batch; the trail row of every recipient as soon as
    // it was tried. A mailing killed within a batch (or before its first one ended) has more in
    // its trail than in its session row, and the trail is what was done. A completed mailing
    // wrote its session row after its last row.
    const bool unfinished = stage == TSessionStage::Interrupted || stage == TSessionStage::InProgress;
    const TTrailCounts trail = unfinished ? CountTrail(FModule->TrailTable, sessionId) : TTrailCounts{};
    const int32_t sent = std::max(s.FieldByName(cols::session::ReportLastSentNo).AsInteger(), trail.Tried);
    const int32_t size = std::max(s.FieldByName(cols::session::ReportTrailSize).AsInteger(), trail.Rows);
    const int32_t skipped =
        std::max(s.FieldByName(cols::session::ReportServerErrors).AsInteger(), trail.ReplyErrors);
    if (skipped <= 0)
        out += Format("tried %d out of %d emails", sent, size);
    else if (skipped == 1)
        out += Format("tried %d out of %d emails (one skipped)", sent, size);
    else
        out += Format("tried %d out of %d emails (%d skipped)", sent, size, skipped);
    const int32_t retries = s.FieldByName(cols::session::ReportRetryCount).AsInteger();
    if (retries > 1)
        out += Format(", %d retries", retries);
    else if (retries == 1)
        out += ", one retry";
    out += ".";
    const int32_t status = s.FieldByName(cols::session::ReportStatusClassOrd).AsInteger();
    if (status == scSubsequentReplyErrors)
        out += "\r\nHalted after too many subsequent delivery problems.";
    else if (status > 1)
        out += "\r\nStopped after one specific error.";
    return out;
}

std::string TSmtpErrorsPage::TrailErrors(int32_t sessionId) {
    TCellarTable& t = FModule->TrailTable;
    std::string out;
    const TTrailGuard guard(t);
    t.SetIndexName("ndxSessionIDSent");
    t.SetRange({Variant(sessionId)}, {Variant(sessionId)});
    int row = 0;
    for (t.First(); !t.Eof(); t.Next()) {
        ++row;
        const int32_t statusClass = t.FieldByName(cols::session::StatusClassOrd).AsInteger();
        // Rows not yet sent successfully come first, in address order, untried ones among
        // them: the failures lie before the first row that was sent.
        if (statusClass == scOkay || t.FieldByName(cols::session::Sent).AsInteger() != 0) break;
        if (statusClass == scNotTried) continue;
        std::string detail = t.FieldByName(cols::session::ErrorText).AsString();
        if (statusClass == scReplyError || statusClass == scSocketError)
            detail = std::to_string(t.FieldByName(cols::session::ErrorNo).AsInteger()) + " - " + detail;
        detail = ReplaceAll(detail, "\r\n", " | ");
        const std::string address = t.FieldByName(cols::session::Address).AsString();
        std::string name = t.FieldByName(cols::session::FullName).AsString();
        if (name.empty()) name = t.FieldByName(cols::session::FirstName).AsString();
        name = name.empty() ? "(name unknown) <" + address + ">" : "\"" + name + "\" <" + address + ">";
        out += "#" + std::to_string(row) + " " + TrailClassText(statusClass) + ", for " + name + ": " +
               detail + "\r\n";
    }
    return out;
}

} // namespace vorn
