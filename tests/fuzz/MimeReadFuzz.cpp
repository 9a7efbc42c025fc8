// libFuzzer target of the MIME reader that reads downloaded mail. The first byte picks the unit:
// 0 encoded words, 1 Content-Type with its parameters, 2 a whole message (never raises),
// 3 mail dates. Every input must end within the run's per-input time limit (-timeout): the
// readers are linear.

#include "platform/net/MimeCoding.h"
#include "platform/net/MimeMessage.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        (void)vorn::DecodeHeaderWords(text);
        break;
    case 1:
        (void)vorn::TContentType::Parse(text);
        break;
    case 2:
        (void)vorn::TMimeMessage::LoadFromString(text);
        break;
    default:
        (void)vorn::ParseMailDate(text);
        break;
    }
    return 0;
}
