// libFuzzer target of the bounce analysis: a message goes through TMsgModule (the MIME reader,
// the delivery-status reader, the returned original, the summary page); the first byte picks
// whether the whole input is a message (0) or a delivery-status text (1). Nothing may raise for
// mail bytes; the page must hold no tag that the input wrote.

#include "screening/DeliStat.h"
#include "screening/MsgMod.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        vorn::TMsgModule module;
        module.LoadFromString(text);
        const std::string page = module.SummaryPage();
        if (page.find("<script") != std::string::npos) std::abort();
        if (module.BodyKind() < 0 || module.BodyKind() > 3) std::abort();
    } else {
        vorn::TDeliveryReport report;
        report.LoadText(text);
        std::string value;
        (void)report.FinalRecipient(value);
        (void)report.DetailedStatus(value);
    }
    return 0;
}
