// The TERM handler writes a byte into a socket pair; a notifier on the event loop (also the loop
// of a modal box) reads it and closes the window or the box (nothing else is safe to do inside a
// signal handler).

#include "platform/ui/TermSignal.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace vorn {

namespace {

int TermPipe[2] = {-1, -1};
bool Caught = false;
QPointer<QWidget> TermWindow;

void OnTerm(int) {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(TermPipe[1], &c, 1);
}

void CloseModalWidgets() {
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject(); // also a message box without an escape button
        else
            modal->close();
        if (QApplication::activeModalWidget() == modal) break; // it refused
    }
}

void TakeTerm() {
    char c;
    while (::recv(TermPipe[0], &c, 1, MSG_DONTWAIT) == 1) {
    }
    Caught = true;
    if (TermWindow)
        TermWindow->close();
    else
        CloseModalWidgets();
}

} // namespace

void CatchTermSignal() {
    if (TermPipe[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, TermPipe) != 0) return;
    std::signal(SIGTERM, OnTerm);
    auto* notifier = new QSocketNotifier(TermPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { TakeTerm(); });
}

void CloseOnTermSignal(QWidget& window) {
    TermWindow = &window;
    if (Caught) QTimer::singleShot(0, &window, [&window] { window.close(); });
}

bool TermCaught() {
    return Caught;
}

} // namespace vorn
