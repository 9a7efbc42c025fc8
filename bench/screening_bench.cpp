// Screening speed: the bounce analysis (TMsgModule: MIME reading, delivery-status fields, the
// returned original and its X-Mailing-Id, the summary page) over the captured Postfix and Exim
// reports of tests/fixtures/dsn. The peer is Python's email package parsing the same reports and
// reading Final-Recipient and Status (screening_bench_peer.py), in the same run. Prints both
// times per report and our time / peer time.

#include "bench/BenchSupport.h"
#include "platform/os/FileContents.h"
#include "screening/MsgMod.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace vorn;

// Reads the reports into memory before any timing, so disk access stays out of our figure, then
// times our analysis and runs the peer with the same round count and the same paths. An unreadable
// report or an empty folder ends the run with status 1.
int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
    const std::string folder = std::string(VORN_SOURCE_DIR) + "/tests/fixtures/dsn";
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".eml") paths.push_back(entry.path().string());
    // The directory iterator gives no fixed order; sorting hands both sides the same sequence on
    // every run.
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> data;
    for (const std::string& p : paths) {
        data.emplace_back();
        if (ReadFileContents(p, data.back()) != 0) {
            std::fprintf(stderr, "cannot read %s\n", p.c_str());
            return 1;
        }
    }
    if (data.empty()) {
        std::fprintf(stderr, "no reports in %s\n", folder.c_str());
        return 1;
    }

    std::size_t found = 0, sink = 0;
    double best = 1e9;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Cleared per attempt, so the count printed later belongs to one attempt: 10 bounces over
        // 300 rounds give 3000, and 3000 / 300 prints 10.
        found = 0;
        best = std::min(best, bench::Seconds([&] {
                            for (int r = 0; r < rounds; ++r)
                                for (const std::string& d : data) {
                                    // A new module per report keeps state from carrying over and
                                    // puts construction inside the measured time.
                                    TMsgModule module;
                                    module.LoadFromString(d);
                                    found +=
                                        module.Bounce().IsBounce() && !module.Bounce().StatusCode().empty();
                                    // Adding up the page sizes gives the work a visible result, so
                                    // the optimiser cannot drop it; the exit status reads the sum.
                                    sink += module.SummaryPage().size();
                                }
                        }));
    }
    // Seconds become microseconds per report: 0.6 s for 300 rounds of 10 reports is 600000 / 3000
    // = 200 us.
    const double ours = best * 1e6 / (static_cast<double>(rounds) * static_cast<double>(data.size()));
    std::printf("screening %zu reports x %d rounds\n", data.size(), rounds);
    std::printf("  ours:   %10.1f us per report (analysis and summary page), %zu bounces per round\n", ours,
                found / static_cast<std::size_t>(rounds));

    std::string cmd = std::string(VORN_PYTHON) + " '" + std::string(VORN_SOURCE_DIR) +
                      "/bench/screening_bench_peer.py' " + std::to_string(rounds);
    for (const std::string& p : paths)
        cmd += " '" + p + "'";
    double peer = 0;
    std::size_t peerFound = 0;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        // Two numbers are expected, the time per report and the count over all rounds. If the
        // shell starts but the script fails, nothing parses and peer goes back to 0, which the
        // branch below takes as "did not run".
        if (std::fscanf(p, "%lf %zu", &peer, &peerFound) != 2) peer = 0;
        ::pclose(p);
    }
    if (peer > 0) {
        std::printf(
            "  python: %10.1f us per report (email package, Final-Recipient and Status), %zu per round\n",
            peer, peerFound / static_cast<std::size_t>(rounds));
        std::printf("  ratio ours/python: %.3f\n", ours / peer);
    } else {
        std::printf("  python peer did not run\n");
    }
    return sink == 0;
}
