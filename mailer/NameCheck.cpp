// The test mode's connection check.

#include "mailer/NameCheck.h"

namespace vorn {

TNameCheck::~TNameCheck() = default;

void TNameCheck::Start(const std::string& host) {
    FThread.reset(); // a previous lookup has ended (Poll said Done) or is waited for here
    FThread = std::make_unique<TDnsThread>(FResolver);
    FThread->HostName = host;
    FRunning = true;
    FConfirmed = false;
    FHintShown = false;
    FPasses = 0;
    FStatus.clear();
    FThread->Start();
}

TNameCheck::TPoll TNameCheck::Poll() {
    if (!FRunning) return TPoll::Done;
    ++FPasses;
    if (FThread->Finished()) {
        FThread->WaitFor(); // the thread has only its end left
        FConfirmed = !FThread->AddressText.empty();
        FStatus = FConfirmed ? ConnectionConfirmedText : FThread->ErrorText;
        if (!FConfirmed && FStatus.empty()) FStatus = "The server's name could not be looked up";
        FRunning = false;
        return TPoll::Done;
    }
    if (FPasses >= NameCheckHintPass && !FHintShown) {
        FHintShown = true;
        return TPoll::ShowHint;
    }
    return TPoll::Running;
}

} // namespace vorn
