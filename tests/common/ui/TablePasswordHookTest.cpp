// The programs' answer to an unknown table password: the password dialog asks, and what the user
// gives there opens the table; Cancel leaves the engine's refusal.

#include "common/ui/TablePasswordHook.h"

#include "common/CellarUtils.h"
#include "dbengine/base/EngineErrors.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "platform/ui/CellarPasswordDialog.h"
#include "tests/support/QtWidgets.h"
#include "tests/support/ScratchFolder.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace vorn {
namespace {

// Creates a table with a password, makes the session forget it, and opens the table twice with the
// password dialog installed. Cancelling makes Open fail and leaves the table closed; typing the
// password opens it and leaves the password in the session. Cancel has to come first, because a
// password already held would open the table without a question.
TEST(TablePasswordHookTest, AnUnknownTablePasswordIsAskedForInTheDialog) {
    test::EnsureQtWidgets();
    test::TScratchFolder root;
    EngineStartup();
    const std::string tables = root.Path() + "/Tables";
    auto pointAt = [&](TCellarTable& table) {
        table.SetDatabaseName(tables);
        table.SetTableName("profile");
    };
    {
        TCellarTable table;
        pointAt(table);
        AddTableField(table, "id", TFieldType::ftAutoInc);
        AddTableField(table, "display_title", TFieldType::ftString, 50);
        DefaultSession().AddPassword("secret");
        EnsureTableExists(table, "secret");
    }
    // Creating the table needed the password in the session; left there, it would keep the dialog
    // from appearing.
    DefaultSession().RemoveAllPasswords();
    InstallTablePasswordDialog();
    // Removes the hook however the test ends, so that later tests do not get a dialog.
    struct TUninstall {
        ~TUninstall() { SetPasswordDialogHook({}); }
    } uninstall;

    int shown = 0;
    for (const bool give : {false, true}) {
        SCOPED_TRACE(give ? "password given" : "cancelled");
        // Queued before Open, which does not return while the modal dialog is up; the dialog's own
        // event loop then runs this answer.
        QTimer::singleShot(0, [&] {
            auto* dialog = dynamic_cast<TCellarPasswordDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            ++shown;
            if (give) {
                QTest::keyClicks(dialog->Edit(), "secret");
                QTest::keyClick(dialog->Edit(), Qt::Key_Return);
            } else {
                QTest::mouseClick(dialog->CancelButton(), Qt::LeftButton);
            }
        });
        TCellarTable table;
        pointAt(table);
        uint16_t code = 0;
        try {
            table.Open();
        } catch (const ECellarEngineError& e) {
            code = e.ErrorCode;
        }
        // The code stays 0 unless Open throws.
        EXPECT_EQ(code, give ? 0 : CELLAR_NOTSUFFTABLERIGHTS);
        EXPECT_EQ(table.Active(), give);
    }
    EXPECT_EQ(shown, 2);
    EXPECT_TRUE(DefaultSession().EngineSession()->PasswordExists("secret"));
    DefaultSession().SetActive(false);
    EngineShutdown();
}

} // namespace
} // namespace vorn
