// Retrieval of a mailbox of 2,000 messages (about 4 KB each) from dovecot on loopback into the
// mirror (rows, cached files, header index), against Python's poplib fetching the same messages
// into files in the same run; then a second retrieval with nothing new against poplib's UIDL
// listing alone. Usage: pop_bench [messages] [rounds]; prints the best time of each side over the
// rounds and our time / peer time for both.

#include "bench/BenchSupport.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "screening/PopMod.h"
#include "tests/support/LocalPopServer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace vorn;

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    if (!test::DovecotInstalled()) {
        std::fprintf(stderr, "dovecot is not installed (scripts/setup)\n");
        return 1;
    }
    char tmpl[] = "/tmp/vorn-pop-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    double ours = 0, peer = 0, oursAgain = 0, peerAgain = 0;
    {
        test::TLocalPopServer server(dir + "/srv", false);
        std::string body;
        while (body.size() < 4000)
            body += "Dies ist eine Zeile des Rundbriefs mit etwas Text darin.\n";
        for (int i = 0; i < count; ++i)
            server.AddMessage("From: =?utf-8?q?J=C3=BCrgen?= <j@example.org>\nSubject: Nachricht " +
                              std::to_string(i) + "\nDate: Mon, 14 Dec 2026 10:00:00 +0100\n\n" + body);
        // Rounds take turns (ours, poplib) so that both meet the same machine; the best of each.
        const double kNone = 1e30;
        ours = peer = oursAgain = peerAgain = kNone;
        for (int round = 0; round < rounds; ++round) {
            const std::string r = dir + "/round" + std::to_string(round);
            EngineStartup();
            {
                TPopModule module;
                module.BindTables(nullptr, r + "/Tables");
                TPopDataRec account;
                account.Id = 1;
                account.Server = "127.0.0.1";
                account.Port = server.Port();
                account.User = test::TLocalPopServer::kUser;
                account.Password = test::TLocalPopServer::kPassword;
                account.UseSsl = false;
                module.SetAccount(account, r + "/cache/");
                ours = std::min(ours, bench::Seconds([&] { module.Retrieve(); }));
                if (module.CountNew != count)
                    std::fprintf(stderr, "retrieved %d of %d\n", module.CountNew, count);
                oursAgain = std::min(oursAgain, bench::Seconds([&] { module.Retrieve(); }));
                if (module.CountNew != 0)
                    std::fprintf(stderr, "the second run found %d new\n", module.CountNew);
                module.RemoteTable.Close();
            }
            DefaultSession().SetActive(false);
            EngineShutdown();
            peer = std::min(peer, bench::Seconds([&] { server.Poplib({"fetch", r + "/peer"}); }));
            peerAgain = std::min(peerAgain, bench::Seconds([&] { server.Poplib({"uidl"}); }));
        }
    }
    std::filesystem::remove_all(dir);
    std::printf("retrieval of %d messages: ours %.3f s, poplib %.3f s, ratio %.2f\n", count, ours, peer,
                ours / peer);
    std::printf("second retrieval, nothing new: ours %.3f s, poplib UIDL %.3f s, ratio %.2f\n", oursAgain,
                peerAgain, oursAgain / peerAgain);
    return 0;
}
