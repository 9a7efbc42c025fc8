#pragma once
// TScreeningMediator: the composer's answer to a mailing thread's question whether an address is
// blocked because the screening program disabled it after bounces (its latest report_bounce row
// has score_disable_ord 1). One is made per mailing thread, which owns it.
//
// The screen module is made on the first question, on the mailing thread, and bound to the
// engine session given: the thread's own, so the report tables are never shared with the main
// thread. Counters: every question counts one asked address, a blocked answer one blocked.

#include "mailengine/MailingThreads.h"

#include <string>

namespace vorn {

class TCellarSession;

class TScreeningMediator : public TScreenModuleMediator {
public:
    // Counters at 0, no screen module yet. session: the mailing thread's engine session (it must
    // outlive the mediator, as the thread's does); tablesFolder: the data root's tables folder.
    TScreeningMediator(TCellarSession* session, std::string tablesFolder);
    // IsBlocked(address) is the screen-module mediator's.
};

} // namespace vorn
