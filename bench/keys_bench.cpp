// Index key building and comparison, under language 0 (byte order) and under a collating language
// (German phone book), each beside a peer in the same run: plain memcpy/memcmp for byte keys and
// ICU's own ucol_strcollUTF8 on the bare texts for the collated ones. Prints our time / peer time.

#include "dbengine/base/FieldTypes.h"
#include "dbengine/base/Languages.h"
#include "dbengine/index/IndexKeys.h"

#include <benchmark/benchmark.h>
#include <unicode/ucol.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace vorn;

namespace {

constexpr uint16_t German = 0x0407;
constexpr uint8_t TextSize = 30;
// The sum is 46 bytes: 9 ahead of the fields, a marker and 4 value bytes for the integer, a marker
// and 30 text bytes for the string, and a last byte (45) that stays zero.
constexpr size_t RecordSize = 9 + 5 + TextSize + 2;
// As 7 has no factor in common with 1024, the partner index (i * 7 + 3) % Count in the compare
// loops visits each record once in 1024 steps. It never equals i % Count, since 6 * i + 3 is odd,
// so no entry is compared with itself.
constexpr size_t Count = 1024;

// Records of an integer field (offset 9) and a 30-byte string field (offset 14) with names.
struct TData {
    // Both vectors run in step: Texts[i] is the text stored in Records[i], so the key benchmarks
    // and the ICU peer work on the same pairs of names.
    std::vector<std::vector<uint8_t>> Records;
    std::vector<std::string> Texts;
    TData() {
        static const char* names[] = {"Müller", "Mueller", "Schmidt", "Schäfer",  "Weiß", "Zimmermann",
                                      "Becker", "Bäcker",  "Öztürk",  "Hoffmann", "Koch", "Köhler"};
        std::mt19937 rng(42);
        for (size_t i = 0; i < Count; ++i) {
            std::string text =
                std::string(names[rng() % std::size(names)]) + " " + names[rng() % std::size(names)];
            std::vector<uint8_t> r(RecordSize, 0);
            // The ids lie outside both fields that Layout names. The number is 0 to 99; with only
            // 144 possible texts for 1024 records, texts repeat and the number has to tell them
            // apart.
            int32_t id = static_cast<int32_t>(i + 1);
            int32_t number = static_cast<int32_t>(rng() % 100);
            std::memcpy(r.data() + 5, &id, 4);
            // The layout's offsets 9 and 14 point at these marker bytes; the values start one byte
            // later, at 10 and 15.
            r[9] = 1;
            std::memcpy(r.data() + 10, &number, 4);
            r[14] = 1;
            // The longest text, "Zimmermann Zimmermann", has 21 bytes, so none of these names is
            // cut; the rest of the field keeps the zeros the vector was made with.
            std::memcpy(r.data() + 15, text.data(), std::min<size_t>(text.size(), TextSize));
            Records.push_back(r);
            Texts.push_back(text);
        }
    }
};

const TData& Data() {
    static TData data;
    return data;
}

// The key takes the fields in the reverse of their record order, text first and number second. The
// offsets must match what TData writes. SortId is 0 for byte order and 1 otherwise, the same pairs
// that the LikeMatch benchmarks pass.
TIndexKeyLayout Layout(uint16_t language, bool caseInsensitive) {
    TIndexKeyLayout index;
    index.LanguageId = language;
    index.SortId = language == 0 ? 0 : 1;
    index.CaseInsensitive = caseInsensitive;
    index.Unique = false;
    index.FieldCount = 2;
    index.Fields[0] = {ftString, 0, TextSize, 14, false};
    index.Fields[1] = {ftInteger, 0, 0, 9, false};
    return index;
}

// Building all keys ahead keeps that cost out of the timed compare loops.
std::vector<std::vector<uint8_t>> Keys(const TIndexKeyLayout& index) {
    std::vector<std::vector<uint8_t>> keys;
    for (const auto& r : Data().Records) {
        std::vector<uint8_t> k(IndexKeySize(index));
        BuildRecordKey(index, r.data(), k.data());
        keys.push_back(k);
    }
    return keys;
}

void BuildKey(benchmark::State& state, uint16_t language, bool caseInsensitive) {
    TIndexKeyLayout index = Layout(language, caseInsensitive);
    // One buffer, sized once, is overwritten by each iteration, so its allocation is not timed.
    std::vector<uint8_t> key(IndexKeySize(index));
    size_t i = 0;
    for (auto _ : state) {
        BuildRecordKey(index, Data().Records[i++ % Count].data(), key.data());
        benchmark::DoNotOptimize(key.data());
    }
}

void BM_BuildKey_Lang0(benchmark::State& state) {
    BuildKey(state, 0, false);
}
void BM_BuildKey_Lang0_CaseInsensitive(benchmark::State& state) {
    BuildKey(state, 0, true);
}
void BM_BuildKey_German(benchmark::State& state) {
    BuildKey(state, German, false);
}

void BM_Peer_CopyBytes(benchmark::State& state) {
    std::vector<uint8_t> key(RecordSize);
    size_t i = 0;
    for (auto _ : state) {
        std::memcpy(key.data(), Data().Records[i++ % Count].data(), RecordSize);
        benchmark::DoNotOptimize(key.data());
    }
}

void CompareKeys(benchmark::State& state, uint16_t language) {
    TIndexKeyLayout index = Layout(language, false);
    auto keys = Keys(index);
    size_t size = IndexKeySize(index);
    size_t i = 0;
    for (auto _ : state) {
        const auto& a = keys[i % Count];
        const auto& b = keys[(i * 7 + 3) % Count];
        ++i;
        benchmark::DoNotOptimize(CompareIndexKeys(index, a.data(), b.data(), size));
    }
}

void BM_CompareKeys_Lang0(benchmark::State& state) {
    CompareKeys(state, 0);
}
void BM_CompareKeys_German(benchmark::State& state) {
    CompareKeys(state, German);
}

// Uses the same layout, keys and pairs as BM_CompareKeys_Lang0, so the ratio shows what
// CompareIndexKeys costs beyond a plain byte comparison.
void BM_Peer_Memcmp(benchmark::State& state) {
    TIndexKeyLayout index = Layout(0, false);
    auto keys = Keys(index);
    size_t size = IndexKeySize(index);
    size_t i = 0;
    for (auto _ : state) {
        const auto& a = keys[i % Count];
        const auto& b = keys[(i * 7 + 3) % Count];
        ++i;
        benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), size));
    }
}

void BM_Peer_IcuStrcoll(benchmark::State& state) {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open("de_DE@collation=phonebook", &status);
    // Primary strength ignores accents, and the phone book order treats "ü" as "ue", so "Müller"
    // and "Mueller" compare equal. The case level switched on below still tells upper from lower
    // case.
    ucol_setStrength(collator, UCOL_PRIMARY);
    ucol_setAttribute(collator, UCOL_CASE_LEVEL, UCOL_ON, &status);
    const auto& texts = Data().Texts;
    size_t i = 0;
    for (auto _ : state) {
        const std::string& a = texts[i % Count];
        const std::string& b = texts[(i * 7 + 3) % Count];
        ++i;
        benchmark::DoNotOptimize(ucol_strcollUTF8(collator, a.data(), static_cast<int32_t>(a.size()),
                                                  b.data(), static_cast<int32_t>(b.size()), &status));
    }
    ucol_close(collator);
}

void BM_LikeMatch_Lang0(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(LikeMatch(0, 0, Data().Texts[i++ % Count], "%er%mann"));
}

void BM_LikeMatch_German(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(LikeMatch(German, 1, Data().Texts[i++ % Count], "%er%mann"));
}

BENCHMARK(BM_BuildKey_Lang0);
BENCHMARK(BM_BuildKey_Lang0_CaseInsensitive);
BENCHMARK(BM_BuildKey_German);
BENCHMARK(BM_Peer_CopyBytes);
BENCHMARK(BM_CompareKeys_Lang0);
BENCHMARK(BM_Peer_Memcmp);
BENCHMARK(BM_CompareKeys_German);
BENCHMARK(BM_Peer_IcuStrcoll);
BENCHMARK(BM_LikeMatch_Lang0);
BENCHMARK(BM_LikeMatch_German);

// Keeps each run's time per iteration so that the ratios can be printed at the end.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by the benchmark's full name; a later run of the same name overwrites the earlier
    // time. All benchmarks here keep the default time unit, so it cancels out in the ratios.
    std::map<std::string, double> Times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            Times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Prints nothing when either benchmark did not run, for example because a filter on the
    // command line left it out. The names must match the registered functions letter for letter.
    // 12 ns against 4 ns prints 3.00, so above 1 means slower than the peer.
    auto ratio = [&](const char* ours, const char* peer) {
        auto a = reporter.Times.find(ours);
        auto b = reporter.Times.find(peer);
        if (a != reporter.Times.end() && b != reporter.Times.end() && b->second > 0)
            std::printf("%-36s / %-20s = %.2f\n", ours, peer, a->second / b->second);
    };
    ratio("BM_BuildKey_Lang0", "BM_Peer_CopyBytes");
    ratio("BM_BuildKey_German", "BM_Peer_CopyBytes");
    ratio("BM_CompareKeys_Lang0", "BM_Peer_Memcmp");
    ratio("BM_CompareKeys_German", "BM_Peer_IcuStrcoll");
    benchmark::Shutdown();
    return 0;
}
