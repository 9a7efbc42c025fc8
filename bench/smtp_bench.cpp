// Messages per second of the SMTP client, one connection per message (connect, greeting, HELO,
// MAIL, RCPT, DATA, QUIT), to an smtp-sink on loopback. The peer is Postfix's smtp-source
// sending the same number of messages of the same size to the same sink in the same run.
// Prints both rates and our rate / peer rate. Run through scripts/bench-smtp, which installs
// the Postfix tools and starts the sink.

#include "bench/BenchSupport.h"
#include "platform/net/SmtpClient.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace vorn;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: smtp_bench <sink port> [messages] [message bytes]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int messages = argc > 2 ? std::atoi(argv[2]) : 2000;
    const std::size_t size = argc > 3 ? static_cast<std::size_t>(std::atol(argv[3])) : 20000;

    std::string message = "From: a@example.org\r\nTo: b@example.org\r\nSubject: bench\r\n\r\n";
    const std::string line = std::string(76, 'x') + "\r\n";
    while (message.size() < size)
        message += line;

    TSmtpClient client;
    client.Host = "127.0.0.1";
    client.Port = port;
    client.UseTls = false; // smtp-sink speaks no TLS; both sides send in the clear
    client.HeloName = "bench.example";
    double ours = 0;
    try {
        ours = bench::Seconds([&] {
            for (int i = 0; i < messages; ++i) {
                client.Connect();
                client.Send("a@example.org", {"b@example.org"}, message);
                client.Disconnect();
            }
        });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "smtp_bench: %s\n", e.what());
        return 1;
    }

    const std::string cmd =
        "/usr/sbin/smtp-source -m " + std::to_string(messages) + " -s 1 -l " + std::to_string(size) +
        " -f a@example.org -t b@example.org 127.0.0.1:" + std::to_string(port) + " > /dev/null";
    int status = 0;
    const double peer = bench::Seconds([&] { status = std::system(cmd.c_str()); });
    if (status != 0) {
        std::fprintf(stderr, "smtp-source failed (%d)\n", status);
        return 1;
    }
    const double oursRate = messages / ours;
    const double peerRate = messages / peer;
    std::printf("smtp: %d messages of %zu bytes, one connection each\n", messages, size);
    std::printf("  ours        %8.0f msg/s\n", oursRate);
    std::printf("  smtp-source %8.0f msg/s\n", peerRate);
    std::printf("  ratio (ours / smtp-source) %.2f\n", oursRate / peerRate);
    return 0;
}
