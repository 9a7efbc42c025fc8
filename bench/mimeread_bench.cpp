// The MIME reader on hostile headers from mail it downloads: encoded-word decoding with many
// "=?" starts that never close, and Content-Type values with many parameters. The peer of each
// size is the same reader on a tenth of the input in the same run: a linear reader takes about
// ten times as long (ratio near 10), a quadratic one about a hundred times.

#include "bench/BenchSupport.h"
#include "platform/net/MimeCoding.h"
#include "platform/net/MimeMessage.h"

#include <algorithm>
#include <cstdio>
#include <string>

using namespace vorn;

namespace {

std::string OpenStarts(std::size_t bytes) {
    std::string s;
    while (s.size() < bytes)
        s += "=?utf-8?q?a b ";
    return s;
}

std::string ManyParameters(int count) {
    std::string s = "text/plain";
    for (int i = 0; i < count; ++i)
        s += "; p" + std::to_string(i) + "=v";
    return s;
}

double Best(const std::function<void()>& work) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i)
        best = std::min(best, bench::Seconds(work));
    return best;
}

} // namespace

int main() {
    std::size_t sink = 0;
    const std::string small = OpenStarts(100 * 1024), large = OpenStarts(1024 * 1024);
    const double tSmall = Best([&] { sink += DecodeHeaderWords(small).size(); });
    const double tLarge = Best([&] { sink += DecodeHeaderWords(large).size(); });
    std::printf("encoded words: 100 KB %.4f s, 1 MB %.4f s, ratio %.1f (linear ~10)\n", tSmall, tLarge,
                tLarge / tSmall);
    const std::string few = ManyParameters(5000), many = ManyParameters(50000);
    const double pSmall = Best([&] { sink += TContentType::Parse(few).Params.size(); });
    const double pLarge = Best([&] { sink += TContentType::Parse(many).Params.size(); });
    std::printf("parameters: 5,000 %.4f s, 50,000 %.4f s, ratio %.1f (linear ~10)\n", pSmall, pLarge,
                pLarge / pSmall);
    return sink == 0;
}
