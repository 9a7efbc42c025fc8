// The report pages' rows from the report module's readers.

#include "screening/ReportRows.h"

#include "common/ScreenMod.h"

namespace vorn {

namespace {

// Bounces and rejects show as the same kind of row.
TBounceRow MakeBounceRow(const TScoreRecord& score, const TSessionData& session,
                         const decltype(TBounceRow::Date)& date, const std::string& statusCode,
                         const std::string& address) {
    TBounceRow r;
    r.Id = score.Id;
    r.ScoreNo = score.ScoreNo;
    r.Disabled = score.Disabled;
    r.Advice = score.Advice;
    r.SessionId = session.SessionId;
    r.FirstName = session.FirstName;
    r.LastName = session.LastName;
    // Date, status code and address come in as arguments because TBounceData and TRejectData keep
    // them under different names. Score and session have the same type for both kinds and are read
    // here directly.
    r.Date = date;
    r.StatusCode = statusCode;
    r.Address = address;
    return r;
}

} // namespace

void ForEachLastBounce(TScreenModule& reports, const std::function<void(const TBounceRow&)>& row) {
    reports.EnumerateLastBounces(
        [&](const TScoreRecord& score, const TSessionData& session, const TBounceData& b) {
            // The row is a temporary that lives until the callback returns, so a handler that
            // wants to keep it must copy it.
            row(MakeBounceRow(score, session, b.EmailDate, b.StatusCode, b.BouncedAddress));
        });
}

void ForEachLastReject(TScreenModule& reports, const std::function<void(const TBounceRow&)>& row) {
    reports.EnumerateLastRejects(
        [&](const TScoreRecord& score, const TSessionData& session, const TRejectData& j) {
            // For a refusal the date shown is the send date, where a bounce shows the date of its
            // e-mail.
            row(MakeBounceRow(score, session, j.SendDate, j.StatusCode, j.RejectAddress));
        });
}

void ForEachSubscription(TScreenModule& reports, const std::function<void(const TSubscribeRow&)>& row) {
    reports.EnumerateSubscriptions([&](const TSubscriptionData& s, int filing) {
        TSubscribeRow r;
        r.Date = s.EmailDate;
        r.NewsletterId = s.NewsletterId;
        r.Address = s.SubscriberAddress;
        r.FirstName = s.FirstName;
        r.LastName = s.LastName;
        r.FullName = s.FullName;
        // The filing result arrives beside the record, not inside it, so it is added to the row
        // separately.
        r.Filing = filing;
        row(r);
    });
}

bool ToggleBounceDisabled(TScreenModule& reports, int32_t id) {
    // Rows already handed out are plain copies: their Disabled value does not follow this change,
    // so a page has to update or reread its own row.
    return reports.ToggleBounceDisable(id);
}

} // namespace vorn
