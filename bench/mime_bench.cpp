// Merge and MIME assembly per recipient: a 30 KB HTML body with 10 tags and two local
// images (50 KB each), a text body and a 200 KB attachment, merged and written as mail
// bytes. The peer is Python's email package doing the same in the same run
// (mime_bench_peer.py). Prints both times and our time / peer time.

#include "mailengine/RigMod.h"
#include "mailengine/eMerger.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

using namespace vorn;

namespace {

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng());
    return s;
}

} // namespace

int main(int argc, char** argv) {
    int recipients = argc > 1 ? std::atoi(argv[1]) : 200;
    char tmpl[] = "/tmp/vorn-mime-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;

    WriteFile(dir + "/a.png", RandomBytes(50 * 1024, 1));
    WriteFile(dir + "/b.png", RandomBytes(50 * 1024, 2));
    WriteFile(dir + "/report.pdf", RandomBytes(200 * 1024, 3));
    const char* tags[] = {"%%FIRSTNAME%%", "%%LASTNAME%%", "%%EMAIL%%", "%%FULLNAME%%"};
    std::string html = "<html><body><p><img src=\"a.png\"> <img src=\"b.png\"></p>\n";
    std::string paragraph =
        "<p>Liebe Leserinnen und Leser, hier sind die Neuigkeiten der Woche f\xC3\xBCr Sie. ";
    int tag = 0;
    while (html.size() < 30 * 1024) {
        html += paragraph;
        if (tag < 10 && html.size() > static_cast<std::size_t>(tag) * 2900) html += tags[tag++ % 4];
        html += "</p>\n";
    }
    html += "</body></html>\n";
    std::string text = "Hallo %%FIRSTNAME%%,\nhier die Nachrichten.\n" + std::string(8 * 1024, 'x') + "\n";
    WriteFile(dir + "/body.html", html);
    WriteFile(dir + "/body.txt", text);

    TRigModule rig;
    rig.SetBaseFolder(dir + "/");
    rig.SetComposedHtml(html);
    TAttachmentsArray attachments{{dir + "/report.pdf"}};
    TMimeMessage& msg = rig.Message();
    msg.From = {{"Vorn Newsletter", "news@example.org"}};
    msg.Mailer = "Vorn Mailer beta";
    TEmailMerger merger;
    std::size_t bytes = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < recipients; ++i) {
        merger.Email = "user" + std::to_string(i) + "@example.org";
        merger.FirstName = "J\xC3\xB6rg";
        merger.LastName = "M\xC3\xBCller" + std::to_string(i);
        merger.FullName = merger.FirstName + " " + merger.LastName;
        msg.To = {{merger.FullName, merger.Email}};
        msg.Subject = merger.Merge("Gr\xC3\xBC\xC3\x9F"
                                   "e an %%FIRSTNAME%%");
        rig.BuildBody(merger.MergeHtml(html), merger.Merge(text), attachments);
        bytes += msg.SaveToString().size();
    }
    double ours =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
        recipients;

    const char* python = std::getenv("VORN_PYTHON");
    std::string script = std::filesystem::path(__FILE__).parent_path().string() + "/mime_bench_peer.py";
    std::string cmd = std::string(python && *python ? python : "python3") + " '" + script + "' '" + dir +
                      "' " + std::to_string(recipients);
    double peer = 0;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        if (std::fscanf(p, "%lf", &peer) != 1) peer = 0;
        ::pclose(p);
    }
    std::filesystem::remove_all(dir);

    std::printf(
        "merge + MIME assembly per recipient (30 KB HTML, 10 tags, 2 x 50 KB images, 200 KB attachment)\n");
    std::printf("  ours:   %10.1f us  (%zu bytes per message)\n", ours,
                bytes / static_cast<std::size_t>(recipients));
    if (peer > 0) {
        std::printf("  python: %10.1f us  (email package, policy SMTP)\n", peer);
        std::printf("  ratio ours/python: %.3f\n", ours / peer);
    } else {
        std::printf("  python peer did not run\n");
    }
    return 0;
}
