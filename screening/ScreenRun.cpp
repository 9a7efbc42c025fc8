// The mailbox page's screening runs and the summary page of a cached message.

#include "screening/ScreenRun.h"

#include "screening/MsgMod.h"

namespace vorn {

// ---- TCachedEmailPage -----------------------------------------------------------------------

struct TCachedEmailPage::TMsg {
    TMsgModule Module;
};

void TCachedEmailPage::LoadFile(const std::string& fileName) {
    FMsg = std::make_shared<TMsg>();
    FMsg->Module.LoadMessage(fileName);
}

void TCachedEmailPage::GetPage(std::string& html) const {
    html = FMsg ? FMsg->Module.SummaryPage() : std::string();
}

// ---- TScreenRun (the screening thread is not merged yet) --------------------------------------

class TScreenThread {};

TScreenRun::TScreenRun(TSyncDispatcher& dispatcher) : FDispatcher(dispatcher) {}
TScreenRun::~TScreenRun() = default;

void TScreenRun::Start(const TPopDataRec&) {
    FDispatcher.Queue([this] {
        if (OnDone) OnDone(0, 0, 0, false);
    });
}

void TScreenRun::Abandon() {}
void TScreenRun::Join() {}

bool TScreenRun::AnalyzeOne(const TPopDataRec&, const std::string&, TBounceSummary&, TSubscribeSummary&) {
    return false;
}

} // namespace vorn
