// Vorn: composes a newsletter and sends one personalised e-mail per recipient. A TERM signal
// closes the window as the user would, so the draft and the placement are saved.

#include "common/CellarUtils.h"
#include "common/SorvoFolder.h"
#include "common/ui/TablePasswordHook.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "mailer/VornCommandLine.h"
#include "mailer/ui/VornApp.h"
#include "platform/ui/TermSignal.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Before the application object: the help needs no display.
    if (vorn::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc)).Help) {
        std::fputs(vorn::VornUsageText().c_str(), stdout);
        return 0;
    }
    QApplication app(argc, argv);
    // The toolkit has taken its own options out of argv.
    const std::vector<std::string> args(argv + 1, argv + argc);
    const vorn::TVornCommandLine line = vorn::ParseCommandLine(args);
    if (!line.UnknownOption.empty()) {
        std::fprintf(stderr, "Vorn: %s is no option of Vorn.\n\n%s", line.UnknownOption.c_str(),
                     vorn::VornUsageText().c_str());
        return 2;
    }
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
