// The address book's window and tabs offscreen: the cell editor's moves, header editing, "New",
// a button clicked during an edit, the save question, the bounce check against report_bounce,
// the vCard tab, and the start choice and hand-back in the state file.

#include "addressbook/ui/AddrVornFra.h"
#include "addressbook/ui/AddrMaster.h"
#include "addressbook/ui/OutlookSpreadFra.h"
#include "addressbook/ui/WabSpreadFra.h"
#include "common/ScreenMod.h"
#include "common/SorvoFolder.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "platform/addr/Outlook.h"
#include "platform/ini/IniFile.h"
#include "platform/ui/DialogService.h"
#include "platform/values/DateTime.h"
#include "tests/support/PythonOracle.h"
#include "tests/support/QtWidgets.h"
#include "tests/support/ScratchFolder.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <deque>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace vorn {
namespace {

using test::ReadFileBytes;

// Answers the program's dialogs from a script and records their texts, so no modal window can
// block a test and the wording can be checked afterwards.
class TScriptedDialogs : public TDialogService {
public:
    void ShowMessage(const std::string& text) override { Messages.push_back(text); }
    bool Confirm(const std::string& text) override {
        Questions.push_back(text);
        return ConfirmAnswer;
    }
    bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) override {
        Prompts.push_back(caption + "|" + prompt);
        // An empty queue acts as the user's Cancel and leaves value untouched. Each scripted input
        // is used once, so a test that supplies too few ends the prompt loop instead of hanging.
        if (Inputs.empty()) return false;
        value = Inputs.front();
        Inputs.pop_front();
        return true;
    }
    std::vector<std::string> Messages, Questions, Prompts;
    std::deque<std::string> Inputs;
    bool ConfirmAnswer = true;
};

std::vector<std::string> ComboItems(const QComboBox* combo) {
    std::vector<std::string> items;
    for (int i = 0; i < combo->count(); ++i)
        items.push_back(combo->itemText(i).toStdString());
    return items;
}

// Runs each test on its own scratch data folder with scripted dialogs. The dialog service and the
// save question are global hooks, so they are set before a frame is made and cleared after the
// test.
class AddrVornFraTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureQtWidgets();
        DataRoot = root.Path() + "/";
        // DataRoot must be set before this call, which works out the folders the program uses from
        // it. List writes to the same delimited folder by a path relative to the scratch root.
        DerivePaths();
        SetDialogs(&dialogs);
        // The answer is read when the question comes up, not when the hook is set, so a test can
        // change it between steps. The asked names show both which list was meant and how often
        // the question came.
        SaveQuestion() = [this](const std::string& name) {
            asked.push_back(name);
            return answer;
        };
    }
    void TearDown() override {
        // Both hooks refer to members of this fixture, which is destroyed after TearDown. Left in
        // place, they would dangle into the next test.
        SetDialogs(nullptr);
        SaveQuestion() = nullptr;
    }
    // Writes a list file, replacing one of the same name, and answers its path. The name may hold
    // a subfolder, as in "sub/list.tsv".
    std::string List(const std::string& name, const std::string& content) {
        return root.Write("Address/Delimited/" + name, content);
    }
    // The editor widget of the current cell, or null when that cell is not being edited, so it
    // also serves as the test for whether an edit is running.
    QWidget* Editor(TVornSpreadFrame& grid) {
        return grid.ElTree1->indexWidget(grid.ElTree1->currentIndex());
    }

    test::TScratchFolder root;
    TScriptedDialogs dialogs;
    std::vector<std::string> asked;
    TSaveAnswer answer = TSaveAnswer::Cancel;
};

TEST_F(AddrVornFraTest, TabMovesTheEditorAndStopsAtTheGridsEnds) {
    // Two data rows under one caption row: the grid's cells run from (0, 0) to (1, 2), and the
    // corners used below follow from that.
    List("a.tsv", "Email\tFirst\tLast\r\na@x.org\tAnn\tA\r\nb@x.org\tBob\tB\r\n");
    TAddrVornFrame frame;
    frame.InitLists(true);
    frame.show();
    TVornSpreadFrame& grid = *frame.VornSpreadFrame1;
    ASSERT_EQ(grid.Sheet.Rows.size(), 2u);

    grid.EditCell(0, 2);
    ASSERT_NE(Editor(grid), nullptr);
    QTest::keyClick(Editor(grid), Qt::Key_Tab); // last cell of a row: the next row's first
    EXPECT_EQ(grid.ElTree1->currentIndex().row(), 1);
    EXPECT_EQ(grid.ElTree1->currentIndex().column(), 0);
    ASSERT_NE(Editor(grid), nullptr);

    grid.EditCell(1, 2);
    // Typed text must survive although there is no next cell to move to: the Tab that ends the
    // edit also has to store "Beta".
    static_cast<QLineEdit*>(Editor(grid))->setText("Beta");
    QTest::keyClick(Editor(grid), Qt::Key_Tab); // the grid's last cell: the edit ends, none starts
    EXPECT_EQ(Editor(grid), nullptr);
    EXPECT_EQ(grid.Sheet.Cell(1, 2), "Beta");

    grid.EditCell(1, 0);
    QTest::keyClick(Editor(grid), Qt::Key_Backtab, Qt::ShiftModifier); // first cell: the row above's last
    EXPECT_EQ(grid.ElTree1->currentIndex().row(), 0);
    EXPECT_EQ(grid.ElTree1->currentIndex().column(), 2);
    ASSERT_NE(Editor(grid), nullptr);
    // The open editor has to go first, or it would take the Right key as a cursor move within its
    // text.
    grid.EndEdit();

    grid.ElTree1->setFocus();
    grid.ElTree1->setCurrentIndex(grid.Model->index(0, 1));
    QTest::keyClick(grid.ElTree1, Qt::Key_Right); // outside an edit, Right edits the next cell
    EXPECT_EQ(grid.ElTree1->currentIndex().column(), 2);
    EXPECT_NE(Editor(grid), nullptr);
}

// Header editing shows the captions as an extra first row: one data row becomes two, and saving
// takes the caption row out again and leaves one.
TEST_F(AddrVornFraTest, HeaderEditingWithAnEmptyCaption) {
    List("a.tsv", "a@x.org\tAnn\r\n"); // untitled: empty captions
    TAddrVornFrame frame;
    frame.InitLists(true);
    TListSheet& sheet = frame.VornSpreadFrame1->Sheet;
    sheet.Captions = {"Email", ""};
    frame.HeadersBtn->click();
    EXPECT_EQ(frame.HeadersBtn->text(), "Save Headers");
    ASSERT_EQ(sheet.Rows.size(), 2u);
    // The empty caption appears as 20 spaces while it is edited and must come back as an empty
    // string, so the padding may not leak into the saved captions.
    EXPECT_EQ(sheet.Rows[0], (std::vector<std::string>{"Email", std::string(20, ' ')}));
    frame.HeadersBtn->click();
    EXPECT_EQ(frame.HeadersBtn->text(), "Edit Headers");
    EXPECT_EQ(sheet.Captions, (std::vector<std::string>{"Email", ""}));
    EXPECT_EQ(sheet.Rows.size(), 1u);
}

TEST_F(AddrVornFraTest, NewListNames) {
    List("news.tsv", "Email\r\n");
    TAddrVornFrame frame;
    frame.InitLists(true);
    // One input is enough for a name that is free. The extension is added by the program:
    // "Clients" becomes Clients.tsv.
    dialogs.Inputs = {"Clients"};
    frame.NewBtn->click();
    EXPECT_EQ(ReadFileBytes(DelimitedAddressFolder + "/Clients.tsv"),
              "Email\tFirst Name\tLast Name\tFull Name\tExtra\r\n");
    EXPECT_EQ(ComboItems(frame.ListsCombo), (std::vector<std::string>{"Clients.tsv", "news.tsv"}));
    EXPECT_EQ(frame.ListsCombo->currentText(), "Clients.tsv");
    EXPECT_EQ(frame.VornSpreadFrame1->Sheet.Captions,
              (std::vector<std::string>{"Email", "First Name", "Last Name", "Full Name", "Extra"}));

    dialogs.Prompts.clear();
    // Clients.csv is refused because its extension is replaced and Clients.tsv exists, NEWS
    // because it equals news.tsv but for case, a/b for its separator and .hidden for its leading
    // dot. Partners.csv passes and becomes Partners.tsv.
    dialogs.Inputs = {"Clients.csv", "NEWS", "a/b", ".hidden", "Partners.csv"};
    frame.NewBtn->click();
    // Each prompt gives the reason the previous input was refused, so five inputs make five
    // prompts: the plain one, two for taken names and two for names not allowed.
    EXPECT_EQ(dialogs.Prompts, (std::vector<std::string>{
                                   "Mailing List|Name for the new list:",
                                   "Mailing List|Name already exists. Please try another one:",
                                   "Mailing List|Name already exists. Please try another one:",
                                   "Mailing List|Name not allowed. Please try another one:",
                                   "Mailing List|Name not allowed. Please try another one:",
                               }));
    EXPECT_EQ(frame.ListsCombo->currentText(), "Partners.tsv");
    // A refused name must leave nothing behind: a/b taken as a path would have made a folder "a".
    EXPECT_FALSE(std::filesystem::exists(DelimitedAddressFolder + "/a"));

    dialogs.Inputs.clear(); // Cancel: nothing changes
    frame.NewBtn->click();
    // Clients, news and Partners: the cancelled prompt added no fourth list.
    EXPECT_EQ(frame.ListsCombo->count(), 3);
}

TEST_F(AddrVornFraTest, AButtonClickedDuringAnEditEndsItAndActs) {
    std::string path = List("a.tsv", "Email\tName\r\na@x.org\tAnn\r\n");
    TAddrVornFrame frame;
    frame.InitLists(true);
    frame.show();
    frame.activateWindow();
    // Keyboard focus exists only in an active window. Without this wait
    // QApplication::focusWidget() could be null and the focus check below would fail for the wrong
    // reason.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    TVornSpreadFrame& grid = *frame.VornSpreadFrame1;
    grid.EditCell(0, 1);
    QWidget* editor = Editor(grid);
    ASSERT_NE(editor, nullptr);
    editor->setFocus();
    // With the old text selected, typing replaces it, so the cell ends as "Annette" and not as
    // "Ann" with the new text added.
    static_cast<QLineEdit*>(editor)->selectAll();
    QTest::keyClicks(editor, "Annette");
    QTest::mouseClick(frame.SaveBtn, Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), frame.SaveBtn); // the click took the focus from the editor
    EXPECT_EQ(Editor(grid), nullptr);
    // Nothing here ends the edit explicitly: the click alone must store the typed text in the
    // sheet before the button's save writes the file.
    EXPECT_EQ(ReadFileBytes(path), "Email\tName\r\na@x.org\tAnnette\r\n");
}

// The combo holds a.tsv, b.tsv and c.tsv at indexes 0, 1 and 2. Each step leaves a list with
// unsaved edits and gives another of the three answers.
TEST_F(AddrVornFraTest, UnsavedEditsAreAskedAboutAndAChangedFileIsNotOverwrittenUnasked) {
    std::string a = List("a.tsv", "Email\r\na@x.org\r\n");
    std::string b = List("b.tsv", "Email\r\nb@x.org\r\n");
    List("c.tsv", "Name\tCity\r\n");
    TAddrVornFrame frame;
    frame.InitLists(true);
    TListSheet& sheet = frame.VornSpreadFrame1->Sheet;
    // Setting the value through the model counts as a user's edit, without opening an editor.
    frame.VornSpreadFrame1->Model->setData(frame.VornSpreadFrame1->Model->index(0, 0), "changed@x.org",
                                           Qt::EditRole);

    answer = TSaveAnswer::Cancel; // the choice stays, the edit too
    frame.ListsCombo->setCurrentIndex(1);
    // Exactly one question: putting the combo back to index 0 after Cancel is itself an index
    // change and must not ask again.
    EXPECT_EQ(asked, (std::vector<std::string>{"a.tsv"}));
    EXPECT_EQ(frame.ListsCombo->currentIndex(), 0);
    EXPECT_EQ(sheet.Cell(0, 0), "changed@x.org");

    answer = TSaveAnswer::Save; // written to the list it came from, then b is shown
    frame.ListsCombo->setCurrentIndex(1);
    EXPECT_EQ(ReadFileBytes(a), "Email\r\nchanged@x.org\r\n");
    EXPECT_EQ(sheet.Cell(0, 0), "b@x.org");

    frame.VornSpreadFrame1->Model->setData(frame.VornSpreadFrame1->Model->index(0, 0), "lost@x.org",
                                           Qt::EditRole);
    answer = TSaveAnswer::Discard;
    // The captions Name and City offer no address column, so this file cannot be shown as a list.
    // The discarded edit must not reach b.tsv either.
    frame.ListsCombo->setCurrentIndex(2); // not a list: empty grid, Save off
    EXPECT_EQ(ReadFileBytes(b), "Email\r\nb@x.org\r\n");
    EXPECT_TRUE(sheet.Rows.empty());
    EXPECT_FALSE(frame.SaveBtn->isEnabled());
    EXPECT_FALSE(frame.SaveList());
    EXPECT_EQ(ReadFileBytes(List("c.tsv", "Name\tCity\r\n")), "Name\tCity\r\n");

    // Another program adds a subscriber after the load: Save asks before overwriting.
    frame.ListsCombo->setCurrentIndex(1);
    EXPECT_TRUE(frame.SaveBtn->isEnabled());
    std::string added = "Email\r\nb@x.org\r\nnew@x.org\r\n";
    // The file now differs from what was loaded at the switch above, which is what Save has to
    // notice.
    List("b.tsv", added);
    dialogs.ConfirmAnswer = false;
    frame.SaveBtn->click();
    // A count of one also shows that the earlier save of a.tsv, whose file had not changed since
    // loading, went through without this question.
    EXPECT_EQ(dialogs.Questions.size(), 1u);
    EXPECT_EQ(ReadFileBytes(b), added);
    dialogs.ConfirmAnswer = true;
    frame.SaveBtn->click();
    EXPECT_EQ(ReadFileBytes(b), "Email\r\nb@x.org\r\n");
}

// Adds a filled bounce table to the address book fixture. The engine must be started before the
// table is opened, and the table sits in a folder that the base SetUp has already derived.
class BounceCheckTest : public AddrVornFraTest {
protected:
    void SetUp() override {
        AddrVornFraTest::SetUp();
        EngineStartup();
        TScreenModule module;
        module.BindTables(nullptr, TablesFolder);
        module.OpenBounces();
        int hour = 1;
        for (auto [address, disable] : std::vector<std::pair<std::string, int>>{
                 {"ann@x.org", 1}, {"bob@x.org", 1}, {"cy@x.org", 0}, {"old@x.org", 1}}) {
            TCellarTable& t = module.BouncedTable;
            t.Append();
            t.FieldByName("bounced_address").SetAsString(address);
            t.FieldByName("utc_first_date_in").SetAsDateTime(EncodeDate(2026, 12, 1));
            // The hour goes up with each record, from 1:00 to 4:00 on the same day, so no two
            // records share a date and time.
            t.FieldByName("utc_first_time_in").SetAsDateTime(EncodeTime(hour++, 0, 0, 0));
            t.FieldByName("score_disable_ord").SetAsInteger(disable);
            t.Post();
        }
        module.BouncedTable.Close();
    }
    void TearDown() override {
        // The reverse of SetUp: the session is closed while the engine still runs, then the engine
        // stops, then the base clears its hooks.
        DefaultSession().SetActive(false);
        EngineShutdown();
        AddrVornFraTest::TearDown();
    }
};

TEST_F(BounceCheckTest, DisableMarksTheBouncedRowsOnceAndRemoveDeletesThem) {
    std::string path = List("a.tsv", "Name\tEmail\r\nAnn\tann@x.org\r\nBob\tBOB@x.org\r\nCy\tcy@x.org\r\n"
                                     "//old\told@x.org\r\n");
    TAddrVornFrame frame;
    frame.InitLists(true);
    frame.DisableBouncedItem->trigger();
    EXPECT_EQ(dialogs.Messages, (std::vector<std::string>{"Bounced addresses: 2"}));
    TListSheet& sheet = frame.VornSpreadFrame1->Sheet;
    // The mark goes in front of the row's first cell, here the name, even though the address is in
    // the second column.
    EXPECT_EQ(sheet.Cell(0, 0), "//bouncing: Ann");
    EXPECT_EQ(sheet.Cell(1, 0), "//bouncing: Bob");
    EXPECT_EQ(sheet.Cell(2, 0), "Cy");
    EXPECT_EQ(ReadFileBytes(path).find("bouncing"), std::string::npos); // the file changes on Save
    // The second run finds nothing because the rows marked by the first now start with "//" and
    // are skipped just like //old.
    frame.DisableBouncedItem->trigger();
    EXPECT_EQ(dialogs.Messages.back(), "Looking good. No bounces found for these addresses");

    // The marks were never saved, so loading the file again brings back the unmarked rows and
    // Remove has the same two to find.
    frame.VornSpreadFrame1->LoadListFile(path);
    frame.RemoveBouncedItem->trigger();
    EXPECT_EQ(dialogs.Messages.back(), "Bounced addresses: 2");
    // Cy and the //old row remain: a row that is already disabled is not deleted, although its
    // address has a bounce record with 1.
    ASSERT_EQ(sheet.Rows.size(), 2u);
    EXPECT_EQ(sheet.Cell(0, 0), "Cy");
    frame.SaveList();
    EXPECT_EQ(ReadFileBytes(path), "Name\tEmail\r\nCy\tcy@x.org\r\n//old\told@x.org\r\n");

    List("b.tsv", "bob@x.org\tBob\r\ncy@x.org\r\n"); // untitled: the first column
    // b.tsv was written after the frame was filled, so the lists must be read again before it can
    // be chosen. The name is then matched without regard to case.
    frame.InitLists(false);
    frame.SelectListByName("B.TSV");
    frame.DisableBouncedItem->trigger();
    EXPECT_EQ(dialogs.Messages.back(), "Found one bounced address");
    // Without captions the address is taken from the first column, so the mark lands directly in
    // front of the address itself.
    EXPECT_EQ(sheet.Cell(0, 0), "//bouncing: bob@x.org");
}

TEST_F(AddrVornFraTest, VCardTabListsFoldersAndListsWithTheirMembers) {
    std::string fixture = std::string(VORN_SOURCE_DIR) + "/tests/fixtures/vcard-book";
    // The folder comes from the state file, so the key must be written before InitWab reads it.
    TIniFile(StateIniFile).WriteString("Address Book", "vCard Folder", fixture);
    TWabSpreadFrame frame;
    frame.InitWab();
    std::vector<std::string> items = ComboItems(frame.ListsCombo);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.front(), "Everyone in root folder");
    // Answers -1 for a missing entry. A check for greater than 0 therefore means that the entry
    // exists and comes after the root entry.
    auto at = [&](const std::string& name) {
        auto it = std::find(items.begin(), items.end(), name);
        return it == items.end() ? -1 : static_cast<int>(it - items.begin());
    };
    EXPECT_GT(at("Clubs"), 0);
    EXPECT_GT(at("Work"), at("Clubs"));
    // A list inside a folder comes directly after its folder and carries the folder's name before
    // a backslash.
    EXPECT_EQ(at("Work\\Friends"), at("Work") + 1);
    EXPECT_EQ(frame.ListsCombo->currentIndex(), 0);
    EXPECT_GT(frame.ElTree1->rowCount(), 0);
    EXPECT_EQ(frame.ElTree1->item(0, 1)->text(), "");

    frame.SelectListByName("Work\\Friends");
    EXPECT_EQ(frame.CurrentFolder, 2);
    ASSERT_GT(frame.ElTree1->rowCount(), 0);
    std::vector<std::string> addresses;
    for (int r = 0; r < frame.ElTree1->rowCount(); ++r)
        addresses.push_back(frame.ElTree1->item(r, 0)->text().toStdString());
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), "ada@work.example"), addresses.end());

    EXPECT_TRUE(frame.Label1->isHidden());

    // A folder that does not exist, or none named: an empty tab that says where the folder is
    // named.
    for (const std::string& folder : {root.File("none"), std::string()}) {
        SCOPED_TRACE(folder);
        TIniFile(StateIniFile).WriteString("Address Book", "vCard Folder", folder);
        TWabSpreadFrame empty;
        empty.InitWab();
        EXPECT_EQ(empty.ListsCombo->count(), 0);
        EXPECT_EQ(empty.ElTree1->rowCount(), 0);
        EXPECT_FALSE(empty.Label1->isHidden());
        const std::string hint = empty.Label1->text().toStdString();
        EXPECT_NE(
            hint.find("\"Vorn state.ini\" (" + StateIniFile + "), section [Address Book], key vCard Folder"),
            std::string::npos)
            << hint;
        // The comparison with false turns the check round: the text must be found. The hint quotes
        // the missing folder's path, or says "No vCard folder" when none is set.
        EXPECT_EQ(hint.find(folder.empty() ? "No vCard folder" : folder) == std::string::npos, false) << hint;
    }
}

TEST_F(AddrVornFraTest, VCardBookWithoutFoldersIsEveryone) {
    root.Write("book/a.vcf",
               "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann Smith\r\nEMAIL:ann@x.org\r\nEND:VCARD\r\n");
    TIniFile(StateIniFile).WriteString("Address Book", "vCard Folder", root.File("book"));
    TWabSpreadFrame frame;
    frame.InitWab();
    // With no subfolders or lists to tell apart, the single entry is "Everyone" and not "Everyone
    // in root folder".
    EXPECT_EQ(ComboItems(frame.ListsCombo), (std::vector<std::string>{"Everyone"}));
    ASSERT_EQ(frame.ElTree1->rowCount(), 1);
    EXPECT_EQ(frame.ElTree1->item(0, 0)->text(), "ann@x.org");
    EXPECT_EQ(frame.ElTree1->item(0, 2)->text(), "");
    // The card has only an FN line and no N, so the full name fills column 3 while column 2 stays
    // empty.
    EXPECT_EQ(frame.ElTree1->item(0, 3)->text(), "Ann Smith");
}

TEST_F(AddrVornFraTest, FourthBookFrameFindsNothing) {
    // With OutlookAvailable false the frame must still open and show its single entry over an
    // empty grid, without an error.
    TOutlookSpreadFrame frame;
    frame.InitOutlook();
    EXPECT_EQ(ComboItems(frame.ListsCombo), (std::vector<std::string>{"Just everyone"}));
    EXPECT_EQ(frame.ElTree1->rowCount(), 0);
    EXPECT_EQ(frame.Label1->text(), "Selected all");
    EXPECT_FALSE(OutlookAvailable);
}

// Reads the state file with a separate script and not with TIniFile, so a mistake shared by the
// program's own writer and reader would still show up.
std::map<std::string, std::string> StateEntries(const std::string& path) {
    auto result = test::RunOracle("ini_read.py", {path});
    EXPECT_EQ(result.ExitCode, 0);
    std::map<std::string, std::string> entries;
    std::istringstream in(result.Output);
    std::string line;
    while (std::getline(in, line)) {
        // Each line is section, tab, key, tab, value. "Vorn Address Book\tDefault Book\tdsv" has
        // its tabs at 17 and 30, so the map key is the first 30 characters and the value is "dsv".
        // Further tabs stay in the value.
        size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
        entries[line.substr(0, t2)] = line.substr(t2 + 1);
    }
    return entries;
}

TEST_F(AddrVornFraTest, StartChoiceAndHandBackThroughTheStateFile) {
    // A second list makes the check meaningful: "sub: list.tsv" must be chosen because the
    // argument names it, not because it is the only entry.
    List("first.tsv", "Email\r\n");
    List("sub/list.tsv", "Email\tName\r\na@x.org\tAnn\r\n");
    {
        // The first argument is the program's name, then come the book and the list. A list in a
        // subfolder is named "sub: list.tsv" and stands for the file sub/list.tsv.
        TAddressMasterDlg window({"Vornbook", "book:dsv", "grouping:sub: list.tsv"});
        EXPECT_EQ(window.windowTitle(), "Address Book");
        EXPECT_FALSE(window.PageControl1->isTabVisible(1)); // the fourth book is not available
        EXPECT_EQ(window.PageControl1->tabText(2), "Outlook Express Adresses");
        EXPECT_EQ(window.PageControl1->currentWidget(), window.VornSheet);
        EXPECT_EQ(window.AddrVornFrame1->ListsCombo->currentText(), "sub: list.tsv");
        EXPECT_EQ(window.AddrVornFrame1->VornSpreadFrame1->Sheet.Cell(0, 1), "Ann");
        window.show();
        // Closing is what hands the choice back, so the state file is read only after this, when
        // the window has gone out of scope.
        EXPECT_TRUE(window.close());
    }
    auto entries = StateEntries(StateIniFile);
    EXPECT_EQ(entries["Vorn Address Book\tDefault Book"], "dsv");
    EXPECT_EQ(entries["Vorn Address Book\tDefault List"], "sub: list.tsv");

    {
        // The fourth book asked for: the lists tab, and "dsv" handed back; no arguments keeps
        // the saved list.
        TAddressMasterDlg window({"Vornbook", "book:Outlook"});
        EXPECT_EQ(window.PageControl1->currentWidget(), window.VornSheet);
        EXPECT_EQ(window.AddrVornFrame1->ListsCombo->currentText(), "sub: list.tsv");
        // Unsaved edits at close: Cancel keeps the window open and hands nothing back.
        TVornSpreadFrame& grid = *window.AddrVornFrame1->VornSpreadFrame1;
        grid.Model->setData(grid.Model->index(0, 1), "Anna", Qt::EditRole);
        // Written after the window has read its start choice, the marker would be replaced by any
        // hand-back, so finding it again after the refused close proves that none took place.
        TIniFile(StateIniFile).WriteString("Vorn Address Book", "Default List", "marker");
        window.show();
        answer = TSaveAnswer::Cancel;
        EXPECT_FALSE(window.close());
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(StateEntries(StateIniFile)["Vorn Address Book\tDefault List"], "marker");
        answer = TSaveAnswer::Discard;
        // The same window closes now that the answer is Discard, and only this time does it write
        // the choice, replacing the marker with the list's name.
        EXPECT_TRUE(window.close());
    }
    entries = StateEntries(StateIniFile);
    EXPECT_EQ(entries["Vorn Address Book\tDefault Book"], "dsv");
    EXPECT_EQ(entries["Vorn Address Book\tDefault List"], "sub: list.tsv");
    // The discarded "Anna" must not have reached the file, neither at the refused close nor at the
    // accepted one.
    EXPECT_EQ(ReadFileBytes(DelimitedAddressFolder + "/sub/list.tsv"), "Email\tName\r\na@x.org\tAnn\r\n");
}

} // namespace
} // namespace vorn
