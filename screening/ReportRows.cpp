// The report pages' rows (the report readers are not merged yet).

#include "screening/ReportRows.h"

#include "common/ScreenMod.h"

namespace vorn {

void ForEachLastBounce(TScreenModule&, const std::function<void(const TBounceRow&)>&) {}
void ForEachLastReject(TScreenModule&, const std::function<void(const TBounceRow&)>&) {}
void ForEachSubscription(TScreenModule&, const std::function<void(const TSubscribeRow&)>&) {}
bool ToggleBounceDisabled(TScreenModule&, int32_t) {
    return false;
}

std::string FilingText(int filing) {
    switch (filing) {
    case 1:
        return "No address book";
    case 2:
        return "Invalid address book ";
    case 3:
        return "Subscribed";
    case 4:
        return "Ignored redundant subscribe";
    case 5:
        return "Unsubscribed";
    case 6:
        return "Ignored redundant unsubscribe";
    default:
        return "";
    }
}

} // namespace vorn
