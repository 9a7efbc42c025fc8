// Screening: mirrors a POP3 mailbox, files bounces and subscription requests. A TERM signal
// closes the window as the user would, so the layout is saved.

#include "common/SorvoFolder.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "screening/PopMod.h"
#include "screening/ui/RemoteMain.h"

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
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, termPipe) == 0) std::signal(SIGTERM, OnTerm);
    try {
        vorn::LoadPublicConfig();
        vorn::LoadPersonalConfig();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, "Vorn Webmail", QString::fromStdString(e.what()));
        return 1;
    }
    vorn::EngineStartup();
    int code = 1;
    {
        // The main session is the first "ThreadSession"; it outlives the window and its modules.
        std::unique_ptr<vorn::TCellarSession> session = vorn::CreateThreadSession();
        try {
            vorn::TWebmailApp window(session.get());
            if (termPipe[0] >= 0) {
                auto* notifier = new QSocketNotifier(termPipe[0], QSocketNotifier::Read, &app);
                QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
                    char c;
                    [[maybe_unused]] ssize_t n = ::read(termPipe[0], &c, 1);
                    window.close();
                });
            }
            window.show();
            code = app.exec();
            window.Join(); // the jobs still running at close end before the engine goes
        } catch (const std::exception& e) {
            QMessageBox::critical(nullptr, "Vorn Webmail", QString::fromStdString(e.what()));
        }
        session.reset();
    }
    vorn::DefaultSession().SetActive(false);
    vorn::EngineShutdown();
    return code;
}
