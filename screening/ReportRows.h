#pragma once
// The rows of the two report pages as they show them, read through the program's report module:
// the latest bounce (or refusal) of every address and every subscription request.

#include "platform/values/DateTime.h"

#include <cstdint>
#include <functional>
#include <string>

namespace vorn {

class TScreenModule;

struct TBounceRow {
    int32_t Id = 0;
    int32_t ScoreNo = 0;
    bool Disabled = false; // score_disable_ord > 0
    bool Advice = false;   // score_advice_ord > 0
    int32_t SessionId = 0; // the last mailing sent to the address; 0 none
    std::string FirstName, LastName;
    TDateTime Date = 0; // the e-mail's (bounces) or the send date (refusals)
    std::string StatusCode;
    std::string Address;
};

struct TSubscribeRow {
    TDateTime Date = 0;
    int32_t NewsletterId = 0;
    std::string Address, FirstName, LastName, FullName;
    int Filing = 0; // 0-6
};

// The report_bounce rows marked latest, in order of first receipt.
void ForEachLastBounce(TScreenModule& reports, const std::function<void(const TBounceRow&)>& row);
// The report_reject rows marked latest.
void ForEachLastReject(TScreenModule& reports, const std::function<void(const TBounceRow&)>& row);
// Every report_subscribe row in id order.
void ForEachSubscription(TScreenModule& reports, const std::function<void(const TSubscribeRow&)>& row);
// Flips score_disable_ord of report_bounce row id; false when there is no such row.
bool ToggleBounceDisabled(TScreenModule& reports, int32_t id);

} // namespace vorn
