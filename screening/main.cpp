// Screening: mirrors a POP3 mailbox, files bounces and subscription requests. A TERM signal
// closes the window as the user would, so the layout is saved; before the window and after a
// failed start it closes the box shown, so the program ends at every stage.

#include "common/CellarUtils.h"
#include "common/SorvoFolder.h"
#include "common/ui/TablePasswordHook.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "platform/ui/TermSignal.h"
#include "screening/PopMod.h"
#include "screening/ui/RemoteMain.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    vorn::CatchTermSignal();
    try {
        vorn::LoadPublicConfig();
        vorn::LoadPersonalConfig();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Screening: %s\n", e.what());
        if (!vorn::TermCaught())
            QMessageBox::critical(nullptr, "Vorn Webmail", QString::fromStdString(e.what()));
        return 1;
    }
    vorn::EngineStartup();
    vorn::InstallTablePasswordDialog();
    int code = 1;
    {
        // The main session is the first "ThreadSession"; it outlives the window and its modules.
        std::unique_ptr<vorn::TCellarSession> session = vorn::CreateThreadSession();
        try {
            vorn::TWebmailApp window(session.get());
            vorn::CloseOnTermSignal(window);
            window.show();
            code = app.exec();
            window.Join(); // the jobs still running at close end before the engine goes
        } catch (const std::exception& e) {
            const std::string text = vorn::UserErrorText(e);
            std::fprintf(stderr, "Screening: %s\n", text.c_str());
            if (!vorn::TermCaught())
                QMessageBox::critical(nullptr, "Vorn Webmail", QString::fromStdString(text));
        }
        session.reset();
    }
    vorn::DefaultSession().SetActive(false);
    vorn::EngineShutdown();
    return code;
}
