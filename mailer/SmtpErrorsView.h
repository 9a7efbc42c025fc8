#pragma once
// TSmtpErrorsPage: the report text of one mailing session as the out-box browser shows it: how
// far the mailing got, then one line per recipient whose send failed, with the error.

#include <cstdint>
#include <string>

namespace vorn {

class TSessionModule;

class TSmtpErrorsPage {
public:
    // The module (borrowed) must have its session and trail tables open.
    void Init(TSessionModule& module) { FModule = &module; }
    // The summary, a blank line and the failure lines; "" when the session row does not exist.
    // The summary's counts are those of the session row or, for an unfinished mailing whose
    // trail records more (one killed within a batch), those of the trail.
    // The trail's range is cancelled and its primary index set back, also on an engine error.
    std::string Build(int32_t sessionId);

    std::string Text;

private:
    std::string SessionSummary(int32_t sessionId);
    std::string TrailErrors(int32_t sessionId);
    TSessionModule* FModule = nullptr;
};

// The text of a failed row's status class ("Server gave error" for 7 and so on).
std::string TrailClassText(int statusClass);

} // namespace vorn
