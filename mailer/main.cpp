// Vorn: composes a newsletter and sends one personalised e-mail per recipient. A TERM signal
// closes the window as the user would, so the draft and the placement are saved.

#include "common/SorvoFolder.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "mailer/ui/VornApp.h"

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <csignal>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {
int termPipe[2] = {-1, -1};
void OnTerm(int) {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(termPipe[1], &c, 1);
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, termPipe) == 0) std::signal(SIGTERM, OnTerm);
    try {
        vorn::LoadPublicConfig();
        vorn::LoadPersonalConfig();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, "Vorn", QString::fromStdString(e.what()));
        return 1;
    }
    vorn::EngineStartup();
    int code = 1;
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        vorn::TVornApp window(args);
        if (termPipe[0] >= 0) {
            auto* notifier = new QSocketNotifier(termPipe[0], QSocketNotifier::Read, &app);
            QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
                char c;
                [[maybe_unused]] ssize_t n = ::read(termPipe[0], &c, 1);
                window.close();
            });
        }
        window.show();
        // The loop ends when the window has closed (a closing it refused keeps it running).
        code = app.exec();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, "Vorn", QString::fromStdString(e.what()));
    }
    vorn::DefaultSession().SetActive(false);
    vorn::EngineShutdown();
    return code;
}
