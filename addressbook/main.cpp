// Vornbook: edits the address lists and hands the chosen one back to the mailer through the
// state file. A TERM signal closes the window as the user would, so the choice is handed back.

#include "addressbook/ui/AddrMaster.h"
#include "common/SorvoFolder.h"
#include "platform/addr/Outlook.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int termPipe[2] = {-1, -1};
void OnTerm(int) {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(termPipe[1], &c, 1);
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // TERM closes the window once the event loop runs (the handler is in place before anything
    // else, so an early TERM is not lost).
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, termPipe) == 0) std::signal(SIGTERM, OnTerm);
    try {
        vorn::LoadPublicConfig();
        vorn::LoadPersonalConfig();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, "Address Book", QString::fromStdString(e.what()));
        return 1;
    }
    vorn::ProbeOutlook();
    std::vector<std::string> tokens(argv, argv + argc);
    vorn::TAddressMasterDlg window(tokens);
    if (termPipe[0] >= 0) {
        auto* notifier = new QSocketNotifier(termPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
            char c;
            [[maybe_unused]] ssize_t n = ::read(termPipe[0], &c, 1);
            window.close();
        });
    }

    window.show();
    return app.exec();
}
