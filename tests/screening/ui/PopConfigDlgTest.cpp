// The dialog "POP Mail Servers" offscreen: what a user types and clicks reaches the "pop" rows of
// the account table.

#include "screening/ui/PopConfigDlg.h"

#include "common/SorvoFolder.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "screening/PopMod.h"
#include "tests/support/QtWidgets.h"
#include "tests/support/ScratchFolder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <gtest/gtest.h>

namespace vorn {
namespace {

// Drives TPopConfigDialog through TPopManager with simulated keys and clicks, then reads the
// account table back through a separate TAccountModule. Run queues the user's actions before
// Execute blocks, and Execute's result is the title of the account shown at the close. Create,
// Type and Pick each perform one gesture, and Row is called after Run has returned, so it sees
// what was stored and not what the widgets hold. Each test has its own scratch data root and key
// file.
class PopConfigDlgTest : public ::testing::Test {
protected:
    // DerivePaths has to follow the change of DataRoot, because folder names such as TablesFolder
    // are globals worked out from it. The key file is moved into the scratch folder too, and Row
    // uses the same path.
    void SetUp() override {
        test::EnsureQtWidgets();
        EngineStartup();
        savedRoot = DataRoot;
        DataRoot = dir.Path() + "/";
        DerivePaths();
        manager.Logic.Module.KeyFile = keyFile;
    }
    // The session is made inactive while the engine still runs. The old root is put back and the
    // paths derived again, since later tests in the same process share these globals.
    void TearDown() override {
        DefaultSession().SetActive(false);
        EngineShutdown();
        DataRoot = savedRoot;
        DerivePaths();
    }
    // Runs the dialog; user acts on it once it shows, then it is closed with "Close".
    std::string Run(const std::string& title, const std::function<void(TPopConfigDialog&)>& user) {
        TPopConfigDialog dialog;
        // A zero timer fires only once an event loop runs, so it is set before Execute blocks and
        // its callback runs inside that call. That also keeps the captured references valid. With
        // the dialog as context object, the timer is dropped if the dialog goes first.
        QTimer::singleShot(0, &dialog, [&] {
            user(dialog);
            QTest::mouseClick(dialog.CloseBtn, Qt::LeftButton);
        });
        return manager.Execute(dialog, title);
    }
    static void Create(TPopConfigDialog& d, const QString& title) {
        d.TitleFrame1->TitleEdit->clear();
        QTest::keyClicks(d.TitleFrame1->TitleEdit, title);
        QTest::mouseClick(d.TitleFrame1->NewBtn, Qt::LeftButton);
    }
    static void Type(QLineEdit* edit, const QString& text) {
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    static void Pick(TPopConfigDialog& d, const QString& title) {
        QComboBox* combo = d.TitleFrame1->TitleCombo;
        const int index = combo->findText(title);
        ASSERT_GE(index, 0);
        combo->setCurrentIndex(index);
        // setCurrentIndex called from code does not emit activated, so the signal is sent by hand.
        // If the title is missing, the ASSERT above leaves only Pick, and the calling test goes
        // on.
        emit combo->activated(index); // as the user's choice
    }
    struct TRow {
        bool found = false;
        TLoginAccount login;
        TPopOptions options;
    };
    TRow Row(const std::string& title) {
        TAccountModule m;
        m.KeyFile = keyFile;
        m.OpenTable(TablesFolder);
        TRow r;
        r.found = m.FindPopAccount(title, r.login, r.options);
        m.CloseTable();
        return r;
    }

    test::TScratchFolder dir;
    std::string savedRoot;
    // Built from dir, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    std::string keyFile = dir.Path() + "/config/Vorn/account.key";
    TPopManager manager;
};

TEST_F(PopConfigDlgTest, CreateSwitchAndOptionsReachTheRows) {
    const std::string out = Run("", [&](TPopConfigDialog& d) {
        EXPECT_EQ(d.windowTitle(), "POP Mail Servers");
        EXPECT_EQ(d.TitleFrame1->TitleCombo->count(), 0);
        EXPECT_FALSE(d.PopConfigFrame1->ServerEdit->isEnabled());
        EXPECT_EQ(d.PopConfigFrame1->PasswordEdit->echoMode(), QLineEdit::Password);

        // The blanks around the typed title are trimmed, so the list shows "First".
        Create(d, "  First ");
        EXPECT_EQ(d.TitleFrame1->TitleCombo->currentText(), "First");
        EXPECT_TRUE(d.PopConfigFrame1->ServerEdit->isEnabled());
        EXPECT_EQ(d.PopConfigFrame1->ServerEdit->text(), "");
        EXPECT_TRUE(d.PopConfigFrame1->UseTlsCheckBox->isChecked());
        EXPECT_TRUE(d.PopConfigFrame1->ClearTextNote->isHidden());
        Type(d.PopConfigFrame1->ServerEdit, "pop.first.example");
        Type(d.PopConfigFrame1->PortEdit, "6x5535"); // above the column's signed range; no letters
        Type(d.PopConfigFrame1->LoginEdit, "ann");
        Type(d.PopConfigFrame1->PasswordEdit, "s3cret");
        d.PopConfigFrame1->DeleteAllRadio->click();
        d.PopConfigFrame1->UseTlsCheckBox->click();
        EXPECT_FALSE(d.PopConfigFrame1->ClearTextNote->isHidden());

        Create(d, "Second"); // First is saved now
        Create(d, "first");  // taken (case ignored): selects First, adds nothing
        EXPECT_EQ(d.TitleFrame1->TitleCombo->count(), 2);
        Pick(d, "Second");
        Type(d.PopConfigFrame1->PortEdit, "1110");
        d.PopConfigFrame1->DeleteReportRadio->click();
        Pick(d, "First"); // Second is saved, First shown again
        EXPECT_EQ(d.PopConfigFrame1->ServerEdit->text(), "pop.first.example");
        EXPECT_EQ(d.PopConfigFrame1->PortEdit->text(), "65535");
        EXPECT_TRUE(d.PopConfigFrame1->DeleteAllRadio->isChecked());
        EXPECT_FALSE(d.PopConfigFrame1->UseTlsCheckBox->isChecked());
        Create(d, "Third");
        d.PopConfigFrame1->DeleteNoneRadio->click();
        // Leaving Third saves its radio button. Second is then the account shown at the close, and
        // so the title that Run returns.
        Pick(d, "Second");
    });
    EXPECT_EQ(out, "Second");

    TRow first = Row("First"), second = Row("Second"), third = Row("Third");
    ASSERT_TRUE(first.found && second.found && third.found);
    EXPECT_EQ(first.login.Server, "pop.first.example");
    EXPECT_EQ(first.login.User, "ann");
    EXPECT_EQ(first.login.Password, "s3cret");
    EXPECT_EQ(first.login.Port, 65535);
    EXPECT_FALSE(first.login.UseSsl);
    EXPECT_EQ(second.login.Port, 1110);
    EXPECT_TRUE(second.login.UseSsl);
    // "All" 1, "Recognized bounces and subscriptions" 2, "None" 0.
    EXPECT_EQ(first.options.DeleteKind, TPopDeleteKind::All);
    EXPECT_EQ(second.options.DeleteKind, TPopDeleteKind::Recognised);
    EXPECT_EQ(third.options.DeleteKind, TPopDeleteKind::None);
}

TEST_F(PopConfigDlgTest, DeleteWithAndWithoutACacheFolder) {
    Run("", [&](TPopConfigDialog& d) {
        Create(d, "Cached");
        Create(d, "Fresh");
    });
    const TRow cached = Row("Cached");
    ASSERT_TRUE(cached.found);
    // The folder name is made from the account's id, so the row has to be read before the account
    // is deleted.
    const std::string folder = AccountCacheFolder(cached.login.Id, RemoteInFolder);
    ASSERT_TRUE(EnsureAccountCacheFolder(cached.login.Id, RemoteInFolder, true));
    // A subfolder makes the cache folder non-empty, so deleting the account has to remove a whole
    // tree.
    std::filesystem::create_directories(folder + "/sub");
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    const std::string out = Run("cached", [&](TPopConfigDialog& d) {
        EXPECT_EQ(d.TitleFrame1->TitleCombo->currentText(), "Cached"); // found without regard to case
        QTest::mouseClick(d.TitleFrame1->DeleteBtn, Qt::LeftButton);
        // After a deletion the remaining account is selected, so the next click on the same button
        // deletes Fresh. With none left, the fields are disabled and Execute returns an empty
        // title.
        EXPECT_EQ(d.TitleFrame1->TitleCombo->currentText(), "Fresh");
        EXPECT_TRUE(d.PopConfigFrame1->ServerEdit->isEnabled());
        QTest::mouseClick(d.TitleFrame1->DeleteBtn, Qt::LeftButton); // never retrieved: no folder
        EXPECT_EQ(d.TitleFrame1->TitleCombo->count(), 0);
        EXPECT_FALSE(d.PopConfigFrame1->ServerEdit->isEnabled());
    });
    EXPECT_EQ(out, "");
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_FALSE(Row("Cached").found);
    EXPECT_FALSE(Row("Fresh").found);
}

} // namespace
} // namespace vorn
