// The TERM handler writes a byte into a socket pair; a notifier on the event loop reads it and
// closes the window (nothing else is safe to do inside a signal handler).

#include "platform/ui/TermSignal.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn {

namespace {

int TermPipe[2] = {-1, -1};

void OnTerm(int) {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(TermPipe[1], &c, 1);
}

} // namespace

void CatchTermSignal() {
    if (TermPipe[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, TermPipe) == 0) std::signal(SIGTERM, OnTerm);
}

void CloseOnTermSignal(QWidget& window) {
    if (TermPipe[0] < 0) return;
    auto* notifier = new QSocketNotifier(TermPipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char c;
        [[maybe_unused]] ssize_t n = ::read(TermPipe[0], &c, 1);
        window.close();
    });
}

} // namespace vorn
