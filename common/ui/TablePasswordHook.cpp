// Installs the table password dialog as the sessions' fallback for an unknown table password.
#include "common/ui/TablePasswordHook.h"

#include "dbengine/components/CellarSession.h"
#include "platform/ui/CellarPasswordDialog.h"

#include <QApplication>

namespace vorn {
namespace {

// The session's list of table passwords, as the dialog edits it.
class TSessionPasswords : public TPasswordList {
public:
    explicit TSessionPasswords(TCellarSession& session) : m_session(session) {}
    void AddPassword(const std::string& password) override { m_session.AddPassword(password); }
    void RemovePassword(const std::string& password) override { m_session.RemovePassword(password); }
    void RemoveAllPasswords() override { m_session.RemoveAllPasswords(); }

private:
    TCellarSession& m_session;
};

} // namespace

void InstallTablePasswordDialog() {
    SetPasswordDialogHook([](TCellarSession& session) {
        TSessionPasswords passwords(session);
        return ShowPasswordDialog(passwords, QApplication::activeWindow());
    });
}

} // namespace vorn
