// Vorn: composes a newsletter and sends one personalised e-mail per recipient. A TERM signal
// closes the window as the user would, so the draft and the placement are saved.

#include "common/CellarUtils.h"
#include "common/SorvoFolder.h"
#include "common/ui/TablePasswordHook.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "mailer/ui/VornApp.h"
#include "platform/ui/TermSignal.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    vorn::CatchTermSignal();
    try {
        vorn::LoadPublicConfig();
        vorn::LoadPersonalConfig();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, "Vorn", QString::fromStdString(e.what()));
        return 1;
    }
    vorn::EngineStartup();
    vorn::InstallTablePasswordDialog();
    int code = 1;
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        vorn::TVornApp window(args);
        vorn::CloseOnTermSignal(window);
        window.show();
        // The loop ends when the window has closed (a closing it refused keeps it running).
        code = app.exec();
    } catch (const std::exception& e) {
        const std::string text = vorn::UserErrorText(e);
        std::fprintf(stderr, "Vorn: %s\n", text.c_str());
        QMessageBox::critical(nullptr, "Vorn", QString::fromStdString(text));
    }
    vorn::DefaultSession().SetActive(false);
    vorn::EngineShutdown();
    return code;
}
