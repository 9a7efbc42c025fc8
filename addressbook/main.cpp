// Vornbook: edits the address lists and hands the chosen one back to the mailer through the
// state file. A TERM signal closes the window as the user would, so the choice is handed back.

#include "addressbook/ui/AddrMaster.h"
#include "common/CellarUtils.h"
#include "common/SorvoFolder.h"
#include "common/ui/TablePasswordHook.h"
#include "platform/addr/Outlook.h"
#include "platform/ui/TermSignal.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    vorn::CatchTermSignal();
    try {
        vorn::LoadPublicConfig();
        vorn::LoadPersonalConfig();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, "Address Book", QString::fromStdString(e.what()));
        return 1;
    }
    vorn::ProbeOutlook();
    vorn::InstallTablePasswordDialog();
    std::vector<std::string> tokens(argv, argv + argc);
    vorn::TAddressMasterDlg window(tokens);
    vorn::CloseOnTermSignal(window);

    window.show();
    return app.exec();
}
