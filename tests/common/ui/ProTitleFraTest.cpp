// The title frame's wiring: the user's clicks, typing and choice reach the title list's events,
// and the widgets follow the list.

#include "common/ui/ProTitleFra.h"

#include "tests/support/QtWidgets.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace vorn {
namespace {

// Drives the title frame as a user would and checks both directions: clicks, typed text and
// choices reach the list's events, and changes to the list show in the widgets. The handlers play
// the part of an editor: each logs its call, and those for create, rename and delete also change
// the list. The steps build on one another, so changing one shifts the expectations after it, up
// to the log compared at the end.
QStringList ComboItems(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

TEST(ProTitleFraTest, UserActionsReachTheEventsAndTheWidgetsFollow) {
    test::EnsureQtWidgets();
    TTitleFrame frame;
    frame.show();
    EXPECT_EQ(frame.NewBtn->text(), "Create");
    EXPECT_EQ(frame.RenameBtn->text(), "Rename");
    EXPECT_EQ(frame.DeleteBtn->text(), "Delete");
    EXPECT_FALSE(frame.TitleCombo->isEditable());

    TTitleList& list = frame.List();
    std::vector<std::string> log;
    list.OnNewTitle = [&](TTitleList& sender, const std::string& current, const std::string& title) {
        log.push_back("new " + current + ">" + title);
        sender.AddTitle(title);
    };
    list.OnRenameTitle = [&](TTitleList& sender, const std::string& current, const std::string& title) {
        log.push_back("rename " + current + ">" + title);
        sender.RenameCurrent(title);
    };
    list.OnDeleteTitle = [&](TTitleList& sender, const std::string& current) {
        log.push_back("delete " + current);
        std::string next;
        sender.DeleteCurrent(next);
    };
    list.OnSwitchTitle = [&](TTitleList&, const std::string& leaving, const std::string& entering) {
        log.push_back("switch " + leaving + ">" + entering);
    };

    list.SetTitles({"charlie", "Alpha"});
    list.SelectTitle("alpha");
    // Makes Alpha the shown title as well as the selected one. This setup adds nothing to the log.
    list.SetShownIndex(0);
    EXPECT_EQ(ComboItems(frame.TitleCombo), (QStringList{"Alpha", "charlie"}));
    EXPECT_EQ(frame.TitleCombo->currentIndex(), 0);

    // The blanks are typed too, but the event gets the trimmed "bravo", and the edit is empty once
    // the title is added.
    QTest::keyClicks(frame.TitleEdit, "  bravo ");
    QTest::mouseClick(frame.NewBtn, Qt::LeftButton);
    EXPECT_EQ(ComboItems(frame.TitleCombo), (QStringList{"Alpha", "bravo", "charlie"}));
    EXPECT_EQ(frame.TitleCombo->currentText(), "bravo");
    EXPECT_EQ(frame.TitleEdit->text(), "");

    // Only the user's choice switches; the list's own changes fire nothing.
    emit frame.TitleCombo->activated(2);
    // Qt sends activated for a user's choice, not for an index set in code. Emitting it does not
    // move the combo box, so the list takes the 2 from the signal.
    EXPECT_EQ(list.GetCurrentTitle(), "charlie");
    frame.TitleEdit->setText("Zulu"); // set in code, taken when the button is pressed
    QTest::mouseClick(frame.RenameBtn, Qt::LeftButton);
    EXPECT_EQ(ComboItems(frame.TitleCombo), (QStringList{"Alpha", "bravo", "Zulu"}));
    EXPECT_EQ(frame.TitleCombo->currentIndex(), 2);
    // Zulu was the last entry, so the selection falls back to the new last one, bravo.
    QTest::mouseClick(frame.DeleteBtn, Qt::LeftButton);
    EXPECT_EQ(ComboItems(frame.TitleCombo), (QStringList{"Alpha", "bravo"}));
    EXPECT_EQ(frame.TitleCombo->currentText(), "bravo");
    // Unicode titles survive the widget boundary.
    QTest::keyClicks(frame.TitleEdit, QString::fromUtf8("\xC3\x84rger"));
    QTest::mouseClick(frame.NewBtn, Qt::LeftButton);
    EXPECT_EQ(list.GetCurrentTitle(), "\xC3\x84rger");

    // One switch in all: create and delete move the selection without logging one.
    EXPECT_EQ(log, (std::vector<std::string>{"new Alpha>bravo", "switch bravo>charlie", "rename charlie>Zulu",
                                             "delete Zulu", "new bravo>\xC3\x84rger"}));
}

} // namespace
} // namespace vorn
