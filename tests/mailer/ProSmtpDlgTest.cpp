// The profiles dialog offscreen: what a user types and clicks reaches the tables.

#include "mailer/ui/ProSmtpDlg.h"

#include "common/SorvoFolder.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "tests/support/QtWidgets.h"
#include "tests/support/ScratchFolder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace vorn {
namespace {

// The longest address SMTP carries (254 characters, a 64-character mailbox name) and one more
// character: an address edit takes the first whole and refuses the extra one.
const std::string kLongest = std::string(64, 'm') + "@" + std::string(63, 'a') + "." + std::string(63, 'b') +
                             "." + std::string(57, 'c') + ".org";

// Runs the real dialog over real tables in a scratch folder. Run() plays the user, and Account()
// or LoadMessageProfile() then reads the stored rows, so a check passes only if the input went
// through the edits into the tables.
class ProSmtpDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs its application object before the first widget is built, so this comes ahead of
        // any dialog.
        test::EnsureQtWidgets();
        EngineStartup();
        // DataRoot is shared by the whole process. The old value is kept for TearDown, and
        // DerivePaths() has to follow each change, or the folders derived from it would still
        // point to the former root.
        savedRoot = DataRoot;
        DataRoot = dir.Path() + "/";
        DerivePaths();
        keyFile = dir.Path() + "/config/Vorn/account.key";
        // Account() loads with this same path; if the two differed, the password would be saved
        // with one key file and read with another.
        manager.SmtpLogic.Module.KeyFile = keyFile;
    }
    void TearDown() override {
        // The session is closed while the engine still runs, and the root is put back after both.
        DefaultSession().SetActive(false);
        EngineShutdown();
        DataRoot = savedRoot;
        DerivePaths();
    }
    // Runs the dialog; user acts on it once it shows, then it is closed with "Close".
    void Run(const std::function<void(TProSmtpDialog&)>& user, bool profilePage, TInOutTitle& account,
             TInOutTitle& profile) {
        TProSmtpDialog dialog;
        // RunDialog blocks until the dialog closes, so the user's part must be queued beforehand.
        // A zero timer fires once the event loop runs. The references it captures stay valid,
        // since RunDialog returns before they leave scope.
        QTimer::singleShot(0, &dialog, [&] {
            user(dialog);
            // Without this click the modal loop would keep running and the test would hang.
            QTest::mouseClick(dialog.CloseBtn, Qt::LeftButton);
        });
        manager.RunDialog(dialog, account, profile, profilePage);
    }
    static void Create(TTitleFrame* frame, const QString& title) {
        frame->TitleEdit->clear();
        QTest::keyClicks(frame->TitleEdit, title);
        QTest::mouseClick(frame->NewBtn, Qt::LeftButton);
    }
    // Typing goes through single key events, so length limits and validators act as they do for a
    // user; setText() would bypass the validator. The edit is cleared first because keys add to
    // the text already there.
    static void Type(QLineEdit* edit, const QString& text) {
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    TSmtpProfile Account(const std::string& title) {
        TSmtpProfile p;
        // A title that isn't found fails the test here but still returns a default profile, so the
        // caller goes on to its own checks.
        EXPECT_TRUE(LoadSmtpProfile(title, p, keyFile)) << title;
        return p;
    }

    // Declared first and therefore destroyed last, after the manager whose files lie in it.
    test::TScratchFolder dir;
    std::string savedRoot, keyFile;
    TProfileManager manager;
};

TEST_F(ProSmtpDlgTest, AccountsTypedIntoTheSmtpPage) {
    TInOutTitle account, profile;
    std::string longTitle;
    Run(
        [&](TProSmtpDialog& d) {
            EXPECT_EQ(d.windowTitle(), "SMTP Profiles");
            EXPECT_EQ(d.PageControl1->currentWidget(), d.SmtpSheet);
            EXPECT_EQ(d.PageControl1->tabText(0), "Identity Profile");
            // With no account in the table there is no row to edit, so the page stays disabled
            // until the first Create().
            EXPECT_FALSE(d.SmtpFrame1->ServerEdit->isEnabled());
            EXPECT_EQ(d.SmtpFrame1->PasswordEdit->echoMode(), QLineEdit::Password);

            Create(d.SmtpTitleFrame, "First");
            EXPECT_TRUE(d.SmtpFrame1->ServerEdit->isEnabled());
            EXPECT_TRUE(d.SmtpFrame1->UseTlsCheckBox->isChecked());
            // isHidden() tells whether the note itself is hidden, regardless of whether its
            // parents are on screen.
            EXPECT_TRUE(d.SmtpFrame1->ClearTextNote->isHidden());
            Type(d.SmtpFrame1->ServerEdit, "smtp.first.example");
            // Key by key: 5002 is taken, "a" is refused, 5 makes 50025, and 9 would be the sixth
            // digit.
            Type(d.SmtpFrame1->PortEdit, "5002a59"); // letters and a sixth digit are refused
            Type(d.SmtpFrame1->PasswordEdit, "pw");
            // kLongest counts 64 + 1 + 63 + 1 + 63 + 1 + 57 + 4 = 254 characters, so the "x" is
            // number 255 and must not arrive.
            Type(d.SmtpFrame1->AddressEdit, QString::fromStdString(kLongest + "x"));
            d.SmtpFrame1->DefaultCheckBox->click();
            d.SmtpFrame1->UseTlsCheckBox->click();
            EXPECT_FALSE(d.SmtpFrame1->ClearTextNote->isHidden());

            Create(d.SmtpTitleFrame, "Second"); // First's edits are saved now
            EXPECT_EQ(d.SmtpFrame1->ServerEdit->text(), "");
            // Ticking this for Second must also take the mark away from First, whose row was
            // already saved as the default.
            d.SmtpFrame1->DefaultCheckBox->click();

            // 30 ASCII letters, then 30 two-byte ones, typed one by one.
            QLineEdit* title = d.SmtpTitleFrame->TitleEdit;
            title->clear();
            QTest::keyClicks(title, QString(30, 'a'));
            // The title's limit counts UTF-8 bytes, not characters: 30 letters use 30 bytes, ten
            // of the accented ones use 20 more, and the other twenty are refused at 50.
            for (int i = 0; i < 30; ++i)
                QTest::sendKeyEvent(QTest::Click, title, Qt::Key_Eacute, QString(QChar(0x00E9)),
                                    Qt::NoModifier);
            EXPECT_EQ(title->text().toUtf8().size(), 50);
            QTest::mouseClick(d.SmtpTitleFrame->NewBtn, Qt::LeftButton);
            longTitle = d.SmtpTitleFrame->TitleCombo->currentText().toStdString();
            // No further Create() follows, so this edit reaches the table only through the save
            // made when the dialog closes.
            Type(d.SmtpFrame1->ServerEdit, "long.example");
        },
        false, account, profile);

    TSmtpProfile first = Account("First");
    EXPECT_EQ(first.Server, "smtp.first.example");
    EXPECT_EQ(first.Port, 50025); // above the 16-bit column's signed range
    EXPECT_EQ(first.Password, "pw");
    EXPECT_EQ(first.FromAddress, kLongest);
    EXPECT_FALSE(first.UseSsl);
    EXPECT_FALSE(first.IsDefault); // Second became the default
    EXPECT_TRUE(Account("Second").IsDefault);
    EXPECT_TRUE(Account("Second").UseSsl);
    EXPECT_EQ(longTitle.size(), 50u);
    EXPECT_EQ(Account(longTitle).Server, "long.example");
    // Out carries the title that was current at closing, here the last one created.
    EXPECT_EQ(account.Out, longTitle);

    // Shown again: the port as typed, TLS off with its note.
    TInOutTitle again{"first", ""};
    Run(
        [&](TProSmtpDialog& d) {
            // Asked for as "first", the account is shown, and later returned, in the spelling it
            // was created with.
            EXPECT_EQ(d.SmtpTitleFrame->TitleCombo->currentText(), "First");
            // Read as a signed 16-bit number, the stored port would show as -15511 (50025 -
            // 65536).
            EXPECT_EQ(d.SmtpFrame1->PortEdit->text(), "50025");
            EXPECT_FALSE(d.SmtpFrame1->UseTlsCheckBox->isChecked());
            EXPECT_FALSE(d.SmtpFrame1->ClearTextNote->isHidden());
        },
        false, again, profile);
    EXPECT_EQ(again.Out, "First");
}

TEST_F(ProSmtpDlgTest, ProfilesTypedIntoTheIdentityPage) {
    dir.Write("Styling/Pages/letter.html", "<html></html>");
    dir.Write("Styling/Sheets/plain.css", "p {}");
    // Lies outside the two Styling folders, so it is not among the three entries counted below and
    // has to be picked through the file chooser.
    const std::string elsewhere = dir.Write("elsewhere/own.html", "<html></html>");
    TInOutTitle account, profile;
    Run(
        [&](TProSmtpDialog& d) {
            EXPECT_EQ(d.PageControl1->currentWidget(), d.ProfileSheet);
            TStyleFrame* f = d.StyleFrame1;
            EXPECT_EQ(f->StyleCombo->count(), 3); // "(none)", the sheet, the page
            Create(d.StyleTitleFrame, "Plain");
            Type(f->NameEdit, "Sender");
            // Each of the four address edits has to enforce the limit by itself.
            for (QLineEdit* edit :
                 {f->FromAddressEdit, f->ReturnPathEdit, f->SenderAddressEdit, f->ReplyToEdit})
                Type(edit, QString::fromStdString(kLongest + "x"));
            f->MarkupCombo->setCurrentIndex(1); // "Plain Text only"
            // Stands in for the file picker: it gets the folder to start in and returns the chosen
            // path, so no nested window opens.
            f->ChooseFile = [&](const std::string& folder, const std::string&) {
                EXPECT_EQ(folder, PageTemplatesFolder);
                return PageTemplatesFolder + "/letter.html";
            };
            QTest::mouseClick(f->StyleBtn, Qt::LeftButton);
            // A page from the templates folder is shown by its bare name, while one from elsewhere
            // keeps its full path, as the "Own" profile shows further down.
            EXPECT_EQ(f->StyleCombo->currentText(), "letter.html");
            // Picking an HTML page must not switch the profile back from plain text.
            EXPECT_EQ(f->MarkupCombo->currentIndex(), 1);

            Create(d.StyleTitleFrame, "Own");
            f->ChooseFile = [&](const std::string& folder, const std::string&) {
                EXPECT_EQ(folder, PageTemplatesFolder); // remembered
                return elsewhere;
            };
            QTest::mouseClick(f->StyleBtn, Qt::LeftButton);
            // The indexes become kinds in the row: filter 0 is stored as mkList and book 1 as
            // bkDsv.
            f->FilterCombo->setCurrentIndex(0);
            f->BookCombo->setCurrentIndex(1);
            f->DefaultCheckBox->click();
        },
        true, account, profile);

    TNewsletterProfile plain, own;
    ASSERT_TRUE(LoadMessageProfile("Plain", plain));
    EXPECT_EQ(plain.FromName, "Sender");
    EXPECT_EQ(plain.FromAddress, kLongest);
    EXPECT_EQ(plain.ReturnPath, kLongest);
    EXPECT_EQ(plain.SenderAddress, kLongest);
    EXPECT_EQ(plain.ReplyTo, kLongest);
    EXPECT_EQ(plain.DefaultTemplate, "letter.html"); // kept, bare, though plain text only
    EXPECT_FALSE(plain.HtmlPart);
    EXPECT_TRUE(plain.TextPart);
    // The filter box was left alone for this profile, and no selection is stored as mkNoMerge.
    EXPECT_EQ(plain.MergeKind, mkNoMerge);
    ASSERT_TRUE(LoadMessageProfile("Own", own));
    EXPECT_EQ(own.DefaultTemplate, elsewhere);
    EXPECT_EQ(own.MergeKind, mkList);
    EXPECT_EQ(own.BookKind, bkDsv);
    EXPECT_TRUE(own.IsDefault);
    EXPECT_EQ(profile.Out, "Own");

    // The default profile is selected and shown when the dialog opens again.
    TInOutTitle none;
    Run(
        [&](TProSmtpDialog& d) {
            EXPECT_EQ(d.StyleTitleFrame->TitleCombo->currentText(), "Own");
            EXPECT_EQ(d.StyleFrame1->StyleCombo->currentText().toStdString(), elsewhere);
            EXPECT_EQ(d.StyleFrame1->BookCombo->currentText(), "CSV Files");
            // Changing the index from code does not emit activated(), which Qt keeps for choices
            // by the user, so the signal is sent by hand. Index 1 is "Plain" because the titles
            // are listed in order, after "Own".
            d.StyleTitleFrame->TitleCombo->setCurrentIndex(1);
            emit d.StyleTitleFrame->TitleCombo->activated(1); // "Plain"
            EXPECT_EQ(d.StyleFrame1->StyleCombo->currentText(), "letter.html");
            EXPECT_EQ(d.StyleFrame1->MarkupCombo->currentText(), "Plain Text only");
        },
        true, account, none);
    // The result follows the selection at closing, not the default profile the dialog opened with.
    EXPECT_EQ(none.Out, "Plain");
}

} // namespace
} // namespace vorn
