// Loading and saving a 100,000-row list file through the address book's grid content, against
// Python's csv module reading and writing the same files in the same run.

#include "addressbook/ListSheet.h"
#include "bench/BenchSupport.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

using namespace vorn;

// Writes the same rows to a comma-separated and a tab-separated file, times one load-and-save
// cycle of each through TListSheet, then starts a Python script on the two files and reads its two
// times from a pipe. The script needs the source files, so the folder is removed only after pclose
// has waited for it. A load that fails ends the program with status 1, while a peer that gives no
// times costs only the comparison.
int main() {
    constexpr int rows = 100000;
    std::string dir = (std::filesystem::temp_directory_path() / "vorn-addressbook-bench").string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string comma = dir + "/list.csv", tab = dir + "/list.tsv";
    {
        std::ofstream c(comma, std::ios::binary), t(tab, std::ios::binary);
        c << "Email,First Name,Last Name,Full Name,Extra\r\n";
        t << "Email\tFirst Name\tLast Name\tFull Name\tExtra\r\n";
        for (int i = 0; i < rows; ++i) {
            std::string n = std::to_string(i);
            // The full name holds a comma, so this file must quote it: row 7 has "Müller, Jörg 7"
            // in quotes. The tab-separated row needs no quotes.
            c << "user" << n << "@example.org,J\xC3\xB6rg,M\xC3\xBCller" << n
              << ",\"M\xC3\xBCller, J\xC3\xB6rg " << n << "\",note " << n << "\r\n";
            t << "user" << n << "@example.org\tJ\xC3\xB6rg\tM\xC3\xBCller" << n
              << "\tJ\xC3\xB6rg M\xC3\xBCller " << n << "\tnote " << n << "\r\n";
        }
    }
    auto cycle = [&](const std::string& source) {
        TListSheet sheet;
        // Rows must hold the data rows alone; if the header line were counted too, the size would
        // be 100,001 and the run would stop here.
        if (!sheet.LoadListFile(source) || sheet.Rows.size() != static_cast<size_t>(rows)) {
            std::fprintf(stderr, "load of %s failed\n", source.c_str());
            std::exit(1);
        }
        sheet.SaveListFile(dir + "/ours.tsv");
    };
    double oursComma = bench::Seconds([&] { cycle(comma); });
    double oursTab = bench::Seconds([&] { cycle(tab); });

    const char* python = std::getenv("VORN_PYTHON");
    std::string script =
        std::filesystem::path(__FILE__).parent_path().string() + "/addressbook_bench_peer.py";
    std::string cmd = std::string(python && *python ? python : "python3") + " '" + script + "' '" + comma +
                      "' '" + tab + "' '" + dir + "'";
    double peerComma = 0, peerTab = 0;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        // Anything but two numbers, such as no output at all, sets both times to 0, which the
        // report below takes as a peer that did not run.
        if (std::fscanf(p, "%lf %lf", &peerComma, &peerTab) != 2) peerComma = peerTab = 0;
        ::pclose(p);
    }
    std::filesystem::remove_all(dir);

    std::printf("load and save of a %d-row list file (five columns, UTF-8)\n", rows);
    std::printf("  comma-separated, saved tab-separated: ours %8.3f s", oursComma);
    if (peerComma > 0)
        std::printf("  python csv %8.3f s  ratio ours/python %.3f\n", peerComma, oursComma / peerComma);
    else
        std::printf("  python peer did not run\n");
    std::printf("  tab-separated:                        ours %8.3f s", oursTab);
    if (peerTab > 0)
        std::printf("  python csv %8.3f s  ratio ours/python %.3f\n", peerTab, oursTab / peerTab);
    else
        std::printf("  python peer did not run\n");
    return 0;
}
