// The table password dialog: its rules as logic cases against a recording password list, and one
// offscreen run of the widget (typing, Enter on the default button, the modal result).

#include "platform/ui/CellarPasswordDialog.h"
#include "platform/ui/PasswordDialogLogic.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <vector>

#include "tests/support/QtWidgets.h"

namespace vorn {
namespace {

// Exercises the password dialog at two levels that share this list, which keeps passwords in the
// order they were added and skips empty and repeated ones. The logic object is driven first
// without a window, by text changes and button clicks, and its enabled states and effects on the
// list are compared. The real widget is then run once with simulated keys and clicks. The list is
// the only output that counts, as changes go straight into it and are not held back until the
// dialog closes.
class TRecordingList : public TPasswordList {
public:
    void AddPassword(const std::string& p) override {
        if (!p.empty() && std::find(Items.begin(), Items.end(), p) == Items.end()) Items.push_back(p);
    }
    void RemovePassword(const std::string& p) override { std::erase(Items, p); }
    void RemoveAllPasswords() override { Items.clear(); }
    std::vector<std::string> Items;
};

struct TButtons {
    bool Add, Remove, RemoveAll, OK;
    // Lets a test compare all four states in one assertion.
    bool operator==(const TButtons&) const = default;
};

TButtons Buttons(const TPasswordDialogLogic& l) {
    // The order must match the members of TButtons, as all four are plain booleans and a swap
    // would still compile.
    return {l.AddEnabled(), l.RemoveEnabled(), l.RemoveAllEnabled(), l.OKEnabled()};
}

TEST(PasswordDialogLogic, ButtonsFollowTheTextAndAnEarlierAdd) {
    TRecordingList list;
    TPasswordDialogLogic logic(list);
    // With an empty edit only Remove All is available, since it needs no text.
    EXPECT_EQ(Buttons(logic), (TButtons{false, false, true, false}));
    EXPECT_TRUE(logic.WantsEditFocus());
    logic.EditChange("a");
    EXPECT_EQ(Buttons(logic), (TButtons{true, true, true, true}));
    logic.EditChange("");
    EXPECT_EQ(Buttons(logic), (TButtons{false, false, true, false}));
    logic.EditChange("first");
    // Reports the focus request as served, so that the request seen after the add must come from
    // the add itself.
    logic.FocusGiven();
    logic.AddButtonClick();
    EXPECT_EQ(logic.EditText(), "");
    EXPECT_TRUE(logic.WantsEditFocus());
    // OK stays enabled on an empty edit once something was added, unlike the empty edit before the
    // add.
    EXPECT_EQ(Buttons(logic), (TButtons{false, false, true, true}));
    // Typing and clearing again must not take back what the earlier add unlocked.
    logic.EditChange("x");
    logic.EditChange("");
    EXPECT_TRUE(logic.OKEnabled());
}

TEST(PasswordDialogLogic, EveryChangeReachesTheListAtOnce) {
    struct Case {
        const char* Name;
        std::vector<std::string> Steps; // "+text" add, "-text" remove, "*" remove all, "ok text"
        std::vector<std::string> Expected;
    };
    const Case cases[] = {
        {"typed then OK", {"ok secret"}, {"secret"}},
        {"two adds then OK with an empty edit", {"+one", "+two", "ok "}, {"one", "two"}},
        {"add then cancel keeps it", {"+kept"}, {"kept"}},
        {"remove", {"+one", "+two", "-one"}, {"two"}},
        {"remove all then cancel", {"+one", "+two", "*"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TRecordingList list;
        TPasswordDialogLogic logic(list);
        for (const std::string& step : c.Steps) {
            // The "ok " test comes first because the last branch takes any other step as a
            // one-character sign plus text. For "ok " alone, substr(3) is the empty string, so
            // nothing further is added.
            if (step.rfind("ok ", 0) == 0) {
                logic.EditChange(step.substr(3));
                logic.OKButtonClick();
            } else if (step == "*") {
                logic.EditChange("left");
                logic.RemoveAllButtonClick();
                // Remove All works on the list alone and leaves the edit as it was, while Add and
                // Remove clear it. "left" never reaches the list, since neither Add nor OK
                // follows.
                EXPECT_EQ(logic.EditText(), "left");
            } else {
                logic.EditChange(step.substr(1));
                if (step[0] == '+')
                    logic.AddButtonClick();
                else
                    logic.RemoveButtonClick();
                EXPECT_EQ(logic.EditText(), "");
            }
        }
        EXPECT_EQ(list.Items, c.Expected);
    }
}

TEST(CellarPasswordDialog, TypingAndEnterAddsThePasswordAndAccepts) {
    test::EnsureQtWidgets();
    TRecordingList list;
    bool checked = false;
    // Queued before the dialog opens, because ShowPasswordDialog does not return until the dialog
    // closes. The dialog's own event loop then runs this code while the window is up.
    QTimer::singleShot(0, [&] {
        auto* dialog = dynamic_cast<TCellarPasswordDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        // Without this flag, a run in which the checks never took place could go unnoticed.
        checked = true;
        EXPECT_EQ(dialog->windowTitle(), "Enter password");
        EXPECT_EQ(dialog->size(), QSize(273, 132));
        EXPECT_EQ(dialog->Edit()->echoMode(), QLineEdit::Password);
        EXPECT_FALSE(dialog->OKButton()->isEnabled());
        EXPECT_FALSE(dialog->AddButton()->isEnabled());
        EXPECT_TRUE(dialog->RemoveAllButton()->isEnabled());
        QTest::keyClicks(dialog->Edit(), "first");
        EXPECT_TRUE(dialog->AddButton()->isEnabled());
        QTest::mouseClick(dialog->AddButton(), Qt::LeftButton);
        EXPECT_TRUE(dialog->Edit()->text().isEmpty());
        EXPECT_FALSE(dialog->AddButton()->isEnabled());
        EXPECT_TRUE(dialog->OKButton()->isEnabled());
        QTest::keyClicks(dialog->Edit(), "second");
        // "second" is typed but never added by button; Return triggers OK, which adds it and
        // closes the dialog as accepted.
        QTest::keyClick(dialog->Edit(), Qt::Key_Return);
    });
    EXPECT_TRUE(ShowPasswordDialog(list));
    EXPECT_TRUE(checked);
    EXPECT_EQ(list.Items, (std::vector<std::string>{"first", "second"}));
}

} // namespace
} // namespace vorn
