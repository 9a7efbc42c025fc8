// The account and message profile logics against fake editing frames, over real tables on a
// temporary data root.

#include "mailer/ProfileCenter.h"

#include "common/SorvoFolder.h"
#include "common/StrUtil.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "mailer/HeadEditLogic.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vorn {
namespace {

// Replaces the edits of the account page with a plain record. A test writes into Boxes as a user
// would type, and the logic collects it through ReadProfile() when it saves.
class TFakeSmtpFrame : public ISmtpFrame {
public:
    TSmtpProfile Boxes; // what the edits hold
    bool Enabled = false;
    int Shown = 0;
    void ShowProfile(const TSmtpProfile& p) override {
        Boxes = p;
        // The boxes have no title of their own, so the logic has to take it from the title list.
        // Keeping it here would hide a save that relies on the frame for the title.
        Boxes.Title.clear();
        Enabled = true;
        ++Shown;
    }
    TSmtpProfile ReadProfile() override { return Boxes; }
    void EnableEmpty() override {
        // Starting from a fresh record keeps values of the account shown before from leaking into
        // the new one.
        Boxes = TSmtpProfile{};
        Enabled = true;
    }
    void DisableEmpty() override {
        Boxes = TSmtpProfile{};
        Enabled = false;
    }
};

// The message profile counterpart of the fake above, with the title dropped on showing for the
// same reason.
class TFakeStyleFrame : public IStyleFrame {
public:
    TNewsletterProfile Boxes;
    bool Enabled = false;
    // Counts the FillChoices() calls; the RunDialog test expects exactly one by the time the
    // dialog is up.
    int Filled = 0;
    void ShowProfile(const TNewsletterProfile& p) override {
        Boxes = p;
        Boxes.Title.clear();
        Enabled = true;
    }
    TNewsletterProfile ReadProfile() override { return Boxes; }
    void EnableEmpty() override {
        Boxes = TNewsletterProfile{};
        Enabled = true;
    }
    void DisableEmpty() override {
        Boxes = TNewsletterProfile{};
        Enabled = false;
    }
    void FillChoices() override { ++Filled; }
};

// Owns both title lists and both fake frames, so a test can reach the very objects that the logic
// works on.
class TFakeDialog : public IProfileDialog {
public:
    TTitleList Smtp, Style;
    TFakeSmtpFrame SmtpEdit;
    TFakeStyleFrame StyleEdit;
    bool ProfilePage = false;
    std::function<void()> User;
    TTitleList& SmtpTitles() override { return Smtp; }
    ISmtpFrame& SmtpFrame() override { return SmtpEdit; }
    TTitleList& StyleTitles() override { return Style; }
    IStyleFrame& StyleFrame() override { return StyleEdit; }
    void ShowProfilePage(bool p) override { ProfilePage = p; }
    // Runs the user's part at once instead of a modal loop. An unset User acts like a dialog
    // closed straight away, and an exception from it passes through to the caller of ShowModal().
    void ShowModal() override {
        if (User) User();
    }
};

// Gives each test an engine and data root of its own, so the rows of one test are not seen by the
// next.
class ProfileCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineStartup();
        // Kept for TearDown, since DataRoot outlives the test while the scratch folder doesn't.
        savedRoot = DataRoot;
        DataRoot = dir.Path() + "/";
        DerivePaths();
        keyFile = dir.Path() + "/config/Vorn/account.key";
        // Must be the path that Account() passes to LoadSmtpProfile, or saved passwords could not
        // be read back.
        manager.SmtpLogic.Module.KeyFile = keyFile;
    }
    void TearDown() override {
        // The session has to let go of its tables before the engine that serves them shuts down.
        DefaultSession().SetActive(false);
        EngineShutdown();
        DataRoot = savedRoot;
        DerivePaths();
    }
    // Takes the user's path, typed title and then the New button, so the save of the row being
    // left is exercised too.
    void Create(TTitleList& titles, const std::string& title) {
        titles.SetTitleEdit(title);
        titles.NewBtnClick();
    }
    // Reads the table, not the fake's boxes, so it shows what was really saved.
    TSmtpProfile Account(const std::string& title) {
        TSmtpProfile p;
        EXPECT_TRUE(LoadSmtpProfile(title, p, keyFile)) << title;
        return p;
    }

    test::TScratchFolder dir;
    std::string savedRoot, keyFile;
    TProfileManager manager;
    TFakeDialog dialog;
};

TEST_F(ProfileCenterTest, AccountsAreSavedWhenLeftAndTheDefaultStaysUnique) {
    // Attaching to an empty table selects nothing and leaves the page disabled.
    manager.SmtpLogic.Attach(dialog.Smtp, dialog.SmtpEdit, "");
    EXPECT_FALSE(dialog.SmtpEdit.Enabled);

    Create(dialog.Smtp, "First");
    EXPECT_TRUE(dialog.SmtpEdit.Enabled);
    EXPECT_TRUE(dialog.SmtpEdit.Boxes.UseSsl); // a new account has TLS on
    dialog.SmtpEdit.Boxes.Server = "smtp.one.example";
    dialog.SmtpEdit.Boxes.Port = 587;
    dialog.SmtpEdit.Boxes.Password = "secret";
    dialog.SmtpEdit.Boxes.IsDefault = true;

    Create(dialog.Smtp, "Second"); // saves First's edits, shows the new empty row
    EXPECT_EQ(dialog.Smtp.GetCurrentTitle(), "Second");
    EXPECT_EQ(dialog.SmtpEdit.Boxes.Server, "");
    TSmtpProfile first = Account("First");
    EXPECT_EQ(first.Server, "smtp.one.example");
    EXPECT_EQ(first.Port, 587);
    EXPECT_EQ(first.Password, "secret");
    EXPECT_TRUE(first.IsDefault);
    EXPECT_TRUE(first.UseSsl);

    dialog.SmtpEdit.Boxes.IsDefault = true;
    dialog.SmtpEdit.Boxes.UseSsl = false; // a server without TLS
    // Saves the shown row without leaving it. As Second is now marked as the default, the same
    // save has to clear the mark in First's row.
    manager.SmtpLogic.SaveCurrent();
    EXPECT_FALSE(Account("First").IsDefault);
    EXPECT_TRUE(Account("Second").IsDefault);
    EXPECT_FALSE(Account("Second").UseSsl);

    // Switching shows the entered row.
    dialog.Smtp.UserSelect(0);
    // Second was the current row, so these boxes can only have been refilled from First's saved
    // record.
    EXPECT_EQ(dialog.SmtpEdit.Boxes.Server, "smtp.one.example");

    // Rename, then delete both: the page ends disabled.
    dialog.Smtp.SetTitleEdit("Renamed");
    // A rename moves the row: the old title no longer loads, and the server is found under the new
    // one.
    dialog.Smtp.RenameBtnClick();
    TSmtpProfile p;
    EXPECT_FALSE(LoadSmtpProfile("First", p, keyFile));
    EXPECT_EQ(Account("Renamed").Server, "smtp.one.example");
    // Deleting the current row selects a remaining one, so the page stays enabled until the last
    // row is gone.
    dialog.Smtp.DeleteBtnClick();
    EXPECT_EQ(dialog.Smtp.GetCurrentTitle(), "Second");
    EXPECT_TRUE(dialog.SmtpEdit.Enabled);
    dialog.Smtp.DeleteBtnClick();
    EXPECT_EQ(dialog.Smtp.GetCount(), 0);
    EXPECT_FALSE(dialog.SmtpEdit.Enabled);
    // A blank title matches no account and is reported as not found.
    EXPECT_FALSE(LoadSmtpProfile("  ", p, keyFile));
}

TEST_F(ProfileCenterTest, ALongTitleIsKeptWholeInBoxAndRow) {
    manager.SmtpLogic.Attach(dialog.Smtp, dialog.SmtpEdit, "");
    std::string typed;
    for (int i = 0; i < 30; ++i)
        typed += "ä"; // 60 bytes
    // The letter takes two bytes in UTF-8, so 30 of them make 60 bytes and the 50-byte limit
    // leaves 25 whole letters. An odd limit would have to stop one byte short to avoid splitting a
    // letter.
    Create(dialog.Smtp, typed);
    const std::string stored = dialog.Smtp.GetCurrentTitle();
    EXPECT_EQ(stored.size(), 50u);
    EXPECT_EQ(stored, typed.substr(0, 50));
    dialog.SmtpEdit.Boxes.Server = "kept.example";
    // Leaving the row saves it under the title from the list. If box and row had been cut
    // differently, the lookup below would miss it.
    Create(dialog.Smtp, "Other");
    EXPECT_EQ(Account(stored).Server, "kept.example");
}

TEST_F(ProfileCenterTest, RunDialogSelectsSavesAndReturnsTheTitles) {
    // The first manager only fills the tables. The dialog is then run by a second one, which has
    // no state in memory and must get it all from the rows.
    manager.SmtpLogic.Attach(dialog.Smtp, dialog.SmtpEdit, "");
    Create(dialog.Smtp, "Alpha");
    Create(dialog.Smtp, "Beta");
    manager.SmtpLogic.SaveCurrent();
    manager.StyleLogic.Attach(dialog.Style, dialog.StyleEdit, "");
    Create(dialog.Style, "Plain");
    Create(dialog.Style, "News");
    // Set on the last profile created, so the default is "News" and not simply whichever title
    // comes first.
    dialog.StyleEdit.Boxes.IsDefault = true;
    dialog.StyleEdit.Boxes.MergeKind = mkList;
    manager.StyleLogic.SaveCurrent();

    TProfileManager again;
    again.SmtpLogic.Module.KeyFile = keyFile;
    TFakeDialog d;
    d.User = [&] {
        EXPECT_EQ(d.Smtp.GetCurrentTitle(), "Alpha"); // unknown title: the first
        EXPECT_EQ(d.Style.GetCurrentTitle(), "News"); // the default profile
        EXPECT_EQ(d.StyleEdit.Boxes.MergeKind, mkList);
        EXPECT_EQ(d.StyleEdit.Filled, 1);
        d.SmtpEdit.Boxes.FromAddress = "from@example.org";
        // Switching saves "News" and shows "Plain", which comes second in title order.
        d.Style.UserSelect(1); // "Plain"
        // Nothing saves this edit explicitly; RunDialog has to do so after the dialog closes.
        d.StyleEdit.Boxes.FromName = "Plain sender";
    };
    // "gone" matches no account and none is marked as default, so "Alpha" is taken. The empty
    // profile title leads to the default, "News", but Out becomes "Plain" through the switch
    // above.
    TInOutTitle account{"gone", ""}, profile{"", ""};
    again.RunDialog(d, account, profile, true);
    EXPECT_TRUE(d.ProfilePage);
    EXPECT_EQ(account.Out, "Alpha");
    EXPECT_EQ(profile.Out, "Plain");
    EXPECT_EQ(Account("Alpha").FromAddress, "from@example.org");
    TNewsletterProfile plain;
    // Blanks around the title are ignored in the lookup.
    ASSERT_TRUE(LoadMessageProfile(" Plain ", plain));
    EXPECT_EQ(plain.FromName, "Plain sender");

    // FillCombo reports every row in title order.
    std::vector<std::string> titles;
    // Both calls append to the same vector, so the accounts come first and each group is sorted by
    // itself.
    again.FillAccounts([&](const TSmtpProfile& p) { titles.push_back(p.Title); });
    again.FillProfiles([&](const TNewsletterProfile& p) { titles.push_back(p.Title); });
    EXPECT_EQ(titles, (std::vector<std::string>{"Alpha", "Beta", "News", "Plain"}));

    // A dialog ending with an exception still saves the shown records.
    TFakeDialog failing;
    failing.User = [&] {
        failing.SmtpEdit.Boxes.Server = "saved.anyway";
        throw std::runtime_error("window gone");
    };
    TInOutTitle a{"Beta", ""}, p{"", ""};
    // The exception must still reach the caller, but only after the shown records are saved.
    EXPECT_THROW(again.RunDialog(failing, a, p, false), std::runtime_error);
    EXPECT_EQ(Account("Beta").Server, "saved.anyway");
}

// An index of -1 means nothing is selected and pairs with the "none" kinds in both directions.
TEST(ProfileFrameMappingTest, BoxItemsAndKinds) {
    EXPECT_EQ(FilterIndexOfMergeKind(mkList), 0);
    EXPECT_EQ(FilterIndexOfMergeKind(mkAdhocList), 2);
    EXPECT_EQ(FilterIndexOfMergeKind(mkNoMerge), -1);
    EXPECT_EQ(MergeKindOfFilterIndex(-1), mkNoMerge);
    EXPECT_EQ(MergeKindOfFilterIndex(1), mkContact);
    EXPECT_EQ(BookIndexOfBookKind(bkNone), -1);
    EXPECT_EQ(BookKindOfBookIndex(3), bkOutlook);
    EXPECT_EQ(BookKindOfBookIndex(-1), bkNone);
    // The last row goes one way only: no parts select index 1, which reads back as text. The
    // condition below therefore leaves it out of the return check.
    struct {
        bool Html, Text;
        int Index;
    } markup[] = {{true, true, 2}, {true, false, 0}, {false, true, 1}, {false, false, 1}};
    for (const auto& m : markup) {
        EXPECT_EQ(ContentIndexOfParts({.Text = m.Text, .Html = m.Html}), m.Index);
        const TContentParts parts = ContentPartsOfIndex(m.Index);
        if (m.Html || m.Text) {
            EXPECT_EQ(parts.Html, m.Html);
            EXPECT_EQ(parts.Text, m.Text);
        }
    }
    // Zero stands for text that is no usable port: letters, a negative number, or anything beyond
    // 16 bits. 65535 is the last value accepted, and 40000 shows that the upper half of the range
    // isn't cut off or turned negative.
    EXPECT_EQ(PortOfText("25"), 25);
    EXPECT_EQ(PortOfText("abc"), 0);
    EXPECT_EQ(PortOfText("-3"), 0);
    EXPECT_EQ(PortOfText("40000"), 40000);
    EXPECT_EQ(PortOfText("65535"), 65535);
    EXPECT_EQ(PortOfText("65536"), 0);
}

} // namespace
} // namespace vorn
