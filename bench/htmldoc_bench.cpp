// The editor's document road on a generated newsletter (nested layout tables, inline styles,
// comments, entities, Polish text): foreign-HTML clean-up, checked parse into the element chain
// with its skeleton, and output (NBSP pass, HTML, beautifier, head and tail) at 100 KB, 500 KB and
// 2 MB. The peer is html5lib parsing and serialising the same text in the same run
// (htmldoc_bench_peer.py, with python3-html5lib). Prints times, time per MB (linear growth shows
// as a flat column) and our time / peer time.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/htmledit/HtmlDocumentSupport.h"

using namespace vorn;

namespace {

// Builds the page by appending whole sections until the text reaches the requested size, so the
// result overshoots by up to one section plus the closing tail. Nothing random goes in: the same
// size gives the same bytes, which keeps runs comparable. The list items are left unclosed, so a
// parser has to supply their ends.
std::string Newsletter(size_t size) {
    std::string html =
        "<!DOCTYPE html>\n<html><head><meta charset=utf-8><title>Weekly &amp; more</title>\n"
        "<style type=\"text/css\">\n\tbody { background: #fff; }\n\t.col { width: 50%; }\n</style>"
        "</head>\n<body style=\"margin:0\">\n<!--[if mso]><table><tr><td><![endif]-->\n"
        "<table width=\"100%\" cellpadding=\"0\" style=\"width:100%; background:#f4f4f4\">\n";
    // Numbers the comment, heading and link of each section so that they differ, while the image
    // name cycles through img0 to img6.
    int n = 0;
    while (html.size() < size) {
        html += "<tr><td style=\"padding:10px\"><!-- section " + std::to_string(n) +
                " -->\n"
                "<table width=\"600\" style=\"border:1px solid #ddd\"><tr>"
                "<td width=\"50%\" class=\"col\"><h2 style=\"color:#333\">Story " +
                std::to_string(n) +
                "</h2>"
                "<p style=\"font-family:Arial; font-size:14px\">Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 "
                "g\xC4\x99\xC5\x9Bl\xC4\x85 "
                "ja\xC5\xBA\xC5\x84 &mdash; it&rsquo;s <b>bold</b>, <i>italic</i> and "
                "<a href=\"http://example.org/a?id=" +
                std::to_string(n) +
                "&amp;x=1\">a link</a>.<br>"
                "Second line &nbsp; with <span style=\"color:#c00\">colour</span>.</p></td>\n"
                "<td width=\"50%\"><img src=\"img" +
                std::to_string(n % 7) +
                ".png\" width=\"280\" alt=\"\">"
                "<ul><li>one<li>two<li>three</ul></td></tr></table>\n</td></tr>\n";
        ++n;
    }
    return html + "</table>\n<!--[if mso]></td></tr></table><![endif]-->\n</body></html>\n";
}

double Milliseconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// Best times in milliseconds. They start at 1e30 so that the first measured run replaces them
// through std::min.
struct TTimes {
    double CleanUp = 1e30, Parse = 1e30, Output = 1e30;
    // Sums the three minima, which may come from different runs: clean-ups of 5, 4 and 6 with
    // parses of 9, 10 and 8 contribute 4 + 8.
    double Total() const { return CleanUp + Parse + Output; }
};

// Each run goes through the whole chain, every stage working on the result of the one before. The
// clock is read before the stage results go out of scope, so destroying them at the end of the run
// is not counted.
TTimes Measure(const std::string& html) {
    TTimes best;
    for (int run = 0; run < 3; ++run) {
        auto start = std::chrono::steady_clock::now();
        const std::string cleaned = test::CleanUp(html);
        best.CleanUp = std::min(best.CleanUp, Milliseconds(start));
        start = std::chrono::steady_clock::now();
        test::TLoadedDocument loaded = test::LoadDocument(cleaned, true);
        best.Parse = std::min(best.Parse, Milliseconds(start));
        start = std::chrono::steady_clock::now();
        const std::string saved = test::SaveDocument(loaded);
        best.Output = std::min(best.Output, Milliseconds(start));
        // Output under half the input size suggests lost content, which would make the times
        // meaningless. It only warns on stderr; the figures are still printed.
        if (saved.size() < html.size() / 2) std::fprintf(stderr, "unexpectedly short output\n");
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    // Only the first argument is looked at; --keep leaves the generated pages on disk after the
    // run.
    const bool keep = argc > 1 && std::string(argv[1]) == "--keep";
    const std::vector<size_t> sizes = {100 * 1024, 500 * 1024, 2 * 1024 * 1024};
    const std::string dir = std::filesystem::temp_directory_path() / "vorn-htmldoc-bench";
    std::filesystem::create_directories(dir);
    std::vector<std::string> files;
    std::vector<std::string> documents;
    for (size_t size : sizes) {
        documents.push_back(Newsletter(size));
        files.push_back(dir + "/newsletter-" + std::to_string(size / 1024) + ".html");
        // The temporary stream closes at the end of the statement, so each file is complete before
        // the peer opens it. Binary mode keeps its bytes equal to those measured here.
        std::ofstream(files.back(), std::ios::binary) << documents.back();
    }

    // Our runs finish before the peer process starts, so the two do not compete for the processor.
    std::vector<TTimes> ours;
    for (const std::string& html : documents)
        ours.push_back(Measure(html));

    // The peer script beside this source: __FILE__ may be relative to the build folder (ccache),
    // so the folder of the program (build/bench) is tried too.
    std::string script;
    // The first candidate that exists wins, as later ones are skipped once script is set.
    for (const std::filesystem::path& candidate :
         {std::filesystem::path(__FILE__).parent_path() / "htmldoc_bench_peer.py",
          std::filesystem::read_symlink("/proc/self/exe").parent_path() / "../../bench/htmldoc_bench_peer.py",
          std::filesystem::path("bench/htmldoc_bench_peer.py")})
        if (script.empty() && std::filesystem::exists(candidate)) script = candidate.string();
    // An unset or empty VORN_PYTHON falls back to the system interpreter.
    const char* python = std::getenv("VORN_PYTHON");
    std::string cmd = std::string(python && *python ? python : "/usr/bin/python3") + " '" + script + "'";
    for (const std::string& f : files)
        cmd += " '" + f + "'";
    // Zero stands for "no figure" and is printed as a dash below.
    std::vector<double> peer(files.size(), 0);
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        // Expects one number per file, in the order the files were passed. A failed read resets
        // that entry to zero.
        for (double& ms : peer)
            if (std::fscanf(p, "%lf", &ms) != 1) ms = 0;
        ::pclose(p);
    }
    // Must stay after pclose, which waits for the peer to finish reading these files.
    if (!keep) std::filesystem::remove_all(dir);

    std::printf("newsletter: clean-up, checked parse into the chain, output (best of 3, ms)\n");
    std::printf("  %8s %9s %9s %9s %9s %9s %11s %9s\n", "size", "clean-up", "parse", "output", "ours",
                "ms/MB", "html5lib", "ratio");
    for (size_t i = 0; i < sizes.size(); ++i) {
        // Uses the real length rather than the nominal size, because the generator overshoots.
        const double mb = static_cast<double>(documents[i].size()) / (1024 * 1024);
        std::printf("  %6zuKB %9.1f %9.1f %9.1f %9.1f %9.1f", documents[i].size() / 1024, ours[i].CleanUp,
                    ours[i].Parse, ours[i].Output, ours[i].Total(), ours[i].Total() / mb);
        // Also guards the division. With ours at 100 ms and the peer at 400 ms the ratio is 0.250,
        // so below 1 means ours is faster.
        if (peer[i] > 0)
            std::printf(" %11.1f %9.3f\n", peer[i], ours[i].Total() / peer[i]);
        else
            std::printf(" %11s %9s\n", "-", "-");
    }
    std::printf("  ratio = ours / html5lib (parse and serialise)\n");
    return 0;
}
