// The header and recipient editor offscreen: field items by kinds, the growing recipient lines,
// content and style, the address-book pick with a stub program, the file dialogs, and a draft
// saved and loaded through the real frame.

#include "mailer/ui/HeadEditFra.h"

#include "common/QuellMod.h"
#include "common/SorvoFolder.h"
#include "common/SorvoSmoothScroll.h"
#include "dbengine/components/CellarSession.h"
#include "dbengine/cursor/EngineGlobals.h"
#include "mailer/DraftIO.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/FileChooser.h"
#include "tests/support/QtWidgets.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedUi.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFocusEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace vorn {
namespace {

using Strings = std::vector<std::string>;

// Builds a data root with two delimited lists, a simple list, a style sheet and a page template,
// and installs scripted dialogs and a scripted chooser, so that no test waits for a user. The
// frame is made last, because its boxes are filled from those folders.
class HeadEditFraTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureQtWidgets();
        savedRoot = DataRoot;
        DataRoot = dir.Path() + "/root/";
        DerivePaths();
        dir.Write("root/Address/Delimited/news.tsv", "Email\ta@example.org\n");
        dir.Write("root/Address/Delimited/club.csv", "Email\nb@example.org\n");
        dir.Write("root/Address/Simple/hotlist.txt", "Ann <ann@example.org>\n");
        dir.Write("root/Styling/Sheets/plain.css", "p{}");
        dir.Write("root/Styling/Pages/page.html", "<html></html>");
        // These calls hand out pointers to members of the fixture, which is why TearDown has to
        // take them back.
        SetDialogs(&dialogs);
        SetFileChooser(&chooser);
        frame = std::make_unique<THeadEditFrame>();
        frame->Init();
    }
    void TearDown() override {
        // The frame goes first, while the dialogs and the chooser it may use are still installed.
        // After that the global pointers are cleared, before the members they point to are
        // destroyed.
        frame.reset();
        SetDialogs(nullptr);
        SetFileChooser(nullptr);
        DataRoot = savedRoot;
        DerivePaths();
    }
    TRecipientBlock& Block() { return frame->Block(); }
    TRecipientLine& Line(int i) { return Block().Line(i); }
    Strings FieldItemsOf(int line) {
        Strings items;
        for (int i = 0; i < Line(line).FieldCombo->count(); ++i)
            items.push_back(Line(line).FieldCombo->itemText(i).toStdString());
        return items;
    }
    // Takes one entry per line, empty lines included, so a comparison with the result checks the
    // number of lines as well as the texts.
    Strings Values() {
        Strings values;
        for (int i = 0; i < Block().LineCount(); ++i)
            values.push_back(Line(i).ValueText());
        return values;
    }
    // Leaves out the bool result: a field without values simply gives an empty list.
    Strings Recipients(const std::string& field) {
        Strings values;
        frame->GetRecipients(field, values);
        return values;
    }
    // Lets queued calls run.
    static void Settle() {
        // Several rounds, because a queued call may itself queue another one that is to run as
        // well.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // A stub address book program: records its arguments, one a line, then writes the state
    // file's choice (nothing when book is empty). With waitFor it first waits (at most 20 s)
    // until that file exists. append: the choice is added to the state file, not replacing it.
    std::string StubProgram(const std::string& book, const std::string& list, const std::string& waitFor = "",
                            bool append = false) {
        std::string script = "#!/bin/sh\n";
        // 400 rounds of 0.05 seconds make up the 20 seconds, after which the script goes on even
        // without the file.
        if (!waitFor.empty())
            script +=
                "i=0; while [ ! -e '" + waitFor + "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n";
        // The quoted "$@" keeps an argument with spaces in one piece. The single > replaces the
        // arguments of an earlier run, so RecordedArguments shows the latest start only.
        script += "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + argsFile + "'\n";
        // Book and list are passed as %s arguments and not put into the format, so the backslash
        // in a name such as Clubs\Chess is written as it is.
        if (!book.empty())
            script += "printf '[Vorn Address Book]\\nDefault Book=%s\\nDefault List=%s\\n' '" + book + "' '" +
                      list + "' " + (append ? ">>" : ">") + " '" + StateIniFile + "'\n";
        // Each call writes the same file, so a new stub takes the place of the former one. The
        // mode set next includes the owner's execute bit, without which the file could not be
        // started as a program.
        std::string path = dir.Write("Vornbook", script);
        ::chmod(path.c_str(), 0700);
        return path;
    }
    Strings RecordedArguments() {
        Strings lines;
        TextToList(test::ReadFileBytes(argsFile), lines, true);
        return lines;
    }

    // Has to stay ahead of argsFile, whose initialiser already asks it for a path; members are
    // initialised in the order of their declaration.
    test::TScratchFolder dir;
    std::string savedRoot;
    std::string argsFile = dir.File("args.txt");
    test::TScriptedDialogs dialogs;
    test::TScriptedChooser chooser;
    std::unique_ptr<THeadEditFrame> frame;
};

// Each case names the kinds, the expected field items and the fields of the two starting lines.
// For a newsletter the second line starts on the second item, for example File: or Bcc:, while the
// other types start with To: on both lines.
TEST_F(HeadEditFraTest, FieldItemsAndDefaultFieldsFollowTheKinds) {
    struct TCase {
        TMergeKind header;
        TBookKind book;
        Strings items;
        std::string first, second;
    } cases[] = {
        {mkList, bkDsv, {"List:", "File:", "Bcc:"}, "List:", "File:"},
        {mkList, bkSorvo, {"List:", "Bcc:"}, "List:", "Bcc:"},
        {mkList, bkWab, {"List:", "Folder:", "Bcc:"}, "List:", "Folder:"},
        {mkList, bkOutlook, {"List:", "Folder:", "Bcc:"}, "List:", "Folder:"},
        {mkContact, bkDsv, {"To:", "Cc:", "Bcc:"}, "To:", "To:"},
        {mkAdhocList, bkWab, {"To:", "Cc:", "Bcc:"}, "To:", "To:"},
        {mkNone, bkNone, {"To:", "Cc:", "Bcc:"}, "To:", "To:"},
    };
    for (const TCase& c : cases) {
        // The trace shows the merge kind times ten plus the book kind, so one number identifies
        // the failing case.
        SCOPED_TRACE(int(c.header) * 10 + c.book);
        frame->SetKinds(c.header, c.book);
        ASSERT_EQ(Block().LineCount(), 2);
        EXPECT_EQ(FieldItemsOf(0), c.items);
        EXPECT_EQ(FieldItemsOf(1), c.items);
        EXPECT_EQ(Line(0).FieldText(), c.first);
        EXPECT_EQ(Line(1).FieldText(), c.second);
        // The free function must give the same items as the boxes show, since both describe which
        // fields a pair of kinds allows.
        EXPECT_EQ(FieldItems(c.header, c.book), c.items);
        // Every field item carries the book kind.
        EXPECT_EQ(Line(1).BookKind, c.book);
        // The kinds are read back from what the two boxes can show. One without an item there
        // comes back as mkNone or bkNone, although the lines above did follow the kinds that were
        // set.
        const auto [header, book] = frame->GetKinds();
        // Type 4 has no filter item, and the database book none without a personal set-up.
        EXPECT_EQ(header, c.header == mkAdhocList ? mkNone : c.header);
        EXPECT_EQ(book, c.book == bkSorvo || c.book == bkOutlook ? bkNone : c.book);
    }
}

TEST_F(HeadEditFraTest, FilterSwitchLeavesTwoEmptyToLines) {
    frame->SetKinds(mkList, bkDsv);
    // The third value makes the block grow beyond its two starting lines, so the switch below has
    // to remove a line as well as reset the fields.
    frame->SetRecipients("List:", {"news.tsv", "club.csv", "more.tsv"});
    ASSERT_EQ(Block().LineCount(), 3);
    frame->FilterCombo->setCurrentIndex(1); // "Regular Email", as the user picks it
    ASSERT_EQ(Block().LineCount(), 2);
    EXPECT_EQ(Line(0).FieldText(), "To:");
    EXPECT_EQ(Line(1).FieldText(), "To:");
    EXPECT_EQ(Values(), (Strings{"", ""}));
    const auto [header, book] = frame->GetKinds();
    EXPECT_EQ(header, mkContact);
    EXPECT_EQ(book, bkDsv);
    // The book box switches the lines as well.
    frame->SetRecipients("To:", {"a@example.org"});
    // The item is found by the book kind stored as its data, so the test does not depend on its
    // text or position.
    frame->BookCombo->setCurrentIndex(frame->BookCombo->findData(int(bkWab)));
    EXPECT_EQ(Values(), (Strings{"", ""}));
    EXPECT_EQ(Line(0).BookKind, bkWab);
}

TEST_F(HeadEditFraTest, SuggestionsAndButtonFollowBookAndField) {
    frame->SetKinds(mkList, bkDsv);
    // Reads the suggestions of a line afresh at each call, because they change with the book and
    // the field.
    auto items = [&](int line) {
        Strings names;
        for (int i = 0; i < Line(line).ValueCombo->count(); ++i)
            names.push_back(Line(line).ValueCombo->itemText(i).toStdString());
        return names;
    };
    // The simple list hotlist.txt is missing here: a "List:" line suggests the files of the
    // delimited folder only, in order of name.
    EXPECT_EQ(items(0), (Strings{"club.csv", "news.tsv"}));
    // "File:" lines name the same files by path.
    EXPECT_EQ(items(1),
              (Strings{DelimitedAddressFolder + "/club.csv", DelimitedAddressFolder + "/news.tsv"}));
    EXPECT_FALSE(Line(0).AltBtn->isHidden());
    EXPECT_FALSE(Line(1).AltBtn->isHidden());
    // The same line now suggests the address from the simple list file; the addresses inside the
    // two delimited files are not offered.
    Line(1).SelectField("Bcc:");
    EXPECT_EQ(items(1), (Strings{"Ann <ann@example.org>"}));
    EXPECT_TRUE(Line(1).AltBtn->isHidden()); // no pick of an address from the list files
    frame->SetKinds(mkContact, bkWab);
    // On an address line the button depends on the book: it shows for bkWab and is hidden for
    // bkNone.
    EXPECT_FALSE(Line(0).AltBtn->isHidden());
    frame->SetKinds(mkContact, bkNone);
    EXPECT_TRUE(Line(0).AltBtn->isHidden());
    // A typed value survives a field switch.
    frame->SetKinds(mkList, bkDsv);
    Line(0).ValueCombo->setEditText("typed.tsv");
    Line(0).SelectField("Bcc:");
    EXPECT_EQ(Line(0).ValueText(), "typed.tsv");
    // An address as long as SMTP carries (254 characters) is typed in whole.
    const std::string longest = std::string(64, 'm') + "@" + std::string(63, 'a') + "." +
                                std::string(63, 'b') + "." + std::string(57, 'c') + ".org";
    // The parts add up to the limit: 64 + 1 + 63 + 1 + 63 + 1 + 57 + 4 = 254. The box is emptied
    // first, or the text left from the step before would be part of the value.
    Line(0).ValueCombo->lineEdit()->clear();
    QTest::keyClicks(Line(0).ValueCombo->lineEdit(), QString::fromStdString(longest));
    EXPECT_EQ(Line(0).ValueText(), longest);
}

TEST_F(HeadEditFraTest, EnterAddsALineOnlyInTheLastLine) {
    frame->SetKinds(mkContact, bkDsv);
    frame->show();
    // A widget has the focus only while its window is active, so the hasFocus checks below would
    // fail without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    Line(1).SelectField("Cc:");
    // In a line that has another one after it, Enter only moves the focus on, so the count stays
    // at two.
    QTest::keyClick(Line(0).ValueCombo->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(Block().LineCount(), 2);
    EXPECT_TRUE(Line(1).ValueCombo->hasFocus());
    QTest::keyClick(Line(1).ValueCombo->lineEdit(), Qt::Key_Return);
    ASSERT_EQ(Block().LineCount(), 3);
    // The added line takes over the field of the line where Enter was pressed, here Cc: and not
    // the default To:, and offers the same number of suggestions.
    EXPECT_EQ(Line(2).FieldText(), "Cc:");
    EXPECT_TRUE(Line(2).ValueCombo->hasFocus());
    EXPECT_EQ(Line(2).ValueCombo->count(), Line(1).ValueCombo->count());
}

TEST_F(HeadEditFraTest, LoadingValuesFillsAndAddsLines) {
    frame->SetKinds(mkContact, bkDsv);
    // The first two values fill the two empty lines and the third adds one. The Cc: values then
    // find no empty line and add two more, which makes five. The spaces around the third address
    // are trimmed away.
    frame->SetRecipients("To:", {"a@example.org", "b@example.org", " c@example.org "});
    frame->SetRecipients("Cc:", {"d@example.org", "e@example.org"});
    EXPECT_EQ(Block().LineCount(), 5);
    EXPECT_EQ(Recipients("To:"), (Strings{"a@example.org", "b@example.org", "c@example.org"}));
    EXPECT_EQ(Recipients("Cc:"), (Strings{"d@example.org", "e@example.org"}));
    std::string text;
    // The second argument picks the separator: 1 joins with a comma and a space, 2 with CRLF.
    // Neither form ends with a separator, and a field without values returns false.
    EXPECT_TRUE(frame->JoinRecipients("Cc:", 1, text));
    EXPECT_EQ(text, "d@example.org, e@example.org");
    EXPECT_TRUE(frame->JoinRecipients("To:", 2, text));
    EXPECT_EQ(text, "a@example.org\r\nb@example.org\r\nc@example.org");
    EXPECT_FALSE(frame->JoinRecipients("Bcc:", 1, text));
    EXPECT_TRUE(frame->HasToCcBcc());
    EXPECT_FALSE(frame->HasListLine());
    // Clear leaves two empty lines.
    frame->SetSubject("S");
    frame->SetAttachments({"/x/y.pdf"});
    frame->Clear();
    EXPECT_EQ(Values(), (Strings{"", ""}));
    EXPECT_EQ(frame->GetSubject(), "");
    Strings paths;
    // The attachments are gone as well; an empty list is reported by the false result.
    EXPECT_FALSE(frame->GetAttachments(paths));
    EXPECT_FALSE(frame->HasToCcBcc());
}

// With mkList and bkDsv a line can be List:, File: or Bcc:. Values for To: or Folder: therefore
// have no place to go and are left out, without using up a line or changing its field.
TEST_F(HeadEditFraTest, ValuesOfAFieldTheTypeLacksAreNotPlaced) {
    frame->SetKinds(mkList, bkDsv);
    frame->SetRecipients("To:", {"old@example.org"});
    frame->SetRecipients("Folder:", {"Friends"});
    EXPECT_EQ(Values(), (Strings{"", ""}));
    frame->SetRecipients("List:", {"news.tsv"});
    frame->SetRecipients("File:", {"/tmp/x.csv"});
    // The two starting lines are taken by List: and File: by now, so this value needs a line of
    // its own.
    frame->SetRecipients("Bcc:", {"boss@example.org"});
    EXPECT_EQ(Recipients("List:"), Strings{"news.tsv"});
    EXPECT_EQ(Recipients("File:"), Strings{"/tmp/x.csv"});
    EXPECT_EQ(Recipients("Bcc:"), Strings{"boss@example.org"});
    EXPECT_TRUE(Recipients("To:").empty());
    EXPECT_TRUE(frame->HasListLine());
    EXPECT_TRUE(frame->HasFileLine());
    EXPECT_FALSE(frame->HasFolderLine());
    EXPECT_TRUE(frame->HasToCcBcc()); // the Bcc line
}

TEST_F(HeadEditFraTest, StylePathAndContent) {
    Strings items;
    for (int i = 0; i < frame->StyleCombo->count(); ++i)
        items.push_back(frame->StyleCombo->itemText(i).toStdString());
    // The item without a style leads, followed by the sheet and then the page.
    ASSERT_EQ(items, (Strings{"(none)", "plain.css", "page.html"}));
    // A bare name gets a folder in front: plain.css that of the style sheets, page.html that of
    // the page templates. "(none)" is treated like a page name here and gets a path too. A web
    // address and an absolute path come back unchanged.
    struct TStyle {
        std::string text;
        std::string path;
    } styles[] = {
        {"(none)", PageTemplatesFolder + "/(none)"},
        {"plain.css", StyleSheetsFolder + "/plain.css"},
        {"page.html", PageTemplatesFolder + "/page.html"},
        {"http://example.org/news.html", "http://example.org/news.html"},
        {"/some/where/else.html", "/some/where/else.html"},
    };
    for (const TStyle& s : styles) {
        SCOPED_TRACE(s.text);
        // findText returns -1 for the web address and the absolute path, which are not items of
        // the box; those are entered as free text instead.
        int index = frame->StyleCombo->findText(QString::fromStdString(s.text));
        if (index >= 0)
            frame->StyleCombo->setCurrentIndex(index);
        else
            frame->StyleCombo->setEditText(QString::fromStdString(s.text));
        EXPECT_EQ(frame->GetStylePath(), s.path);
    }

    std::string existing = dir.Write("elsewhere/mine.html", "<p></p>");
    // contentIndex is the position in the content box: 0 for html alone, 1 for text alone, 2 for
    // both. A request for neither part ends on 1, the same as text alone.
    struct TContent {
        bool text, html;
        std::string style;
        int contentIndex;
        std::string shown;
    } contents[] = {
        {true, true, "plain.css", 2, "plain.css"},
        {false, true, existing, 0, existing},                   // an existing file
        {false, true, "www.example.org", 0, "www.example.org"}, // a web address
        {false, true, "gone.html", 0, "(none)"},                // neither: the first item
        {true, false, "page.html", 1, "page.html"},
        {false, false, "", 1, "(none)"},
    };
    for (const TContent& c : contents) {
        SCOPED_TRACE(c.style);
        frame->SetContent({.Parts = {.Text = c.text, .Html = c.html}, .StylingFile = c.style});
        EXPECT_EQ(frame->ContentTypeCombo->currentIndex(), c.contentIndex);
        EXPECT_EQ(frame->StyleCombo->currentText().toStdString(), c.shown);
        const auto [parts, styling] = frame->GetContent();
        const auto [text, html] = parts;
        // With neither part set the frame falls back to text, so false and false come back as true
        // and false. That is why the expected value is not simply c.text.
        EXPECT_EQ(text, c.text || !c.html);
        EXPECT_EQ(html, c.html);
        // In the fifth case the box goes on showing page.html while GetContent reports no style,
        // because the html part is off.
        EXPECT_EQ(styling, html ? c.shown : "");
    }
}

TEST_F(HeadEditFraTest, ProfilesAccountsAndLock) {
    TNewsletterProfile plain;
    plain.Title = "Plain";
    plain.MergeKind = mkContact;
    plain.BookKind = bkDsv;
    plain.TextPart = true;
    TNewsletterProfile news;
    news.Title = "News";
    news.IsDefault = true;
    news.MergeKind = mkList;
    news.BookKind = bkDsv;
    news.HtmlPart = true;
    news.DefaultTemplate = "page.html";
    // The item data is the position of the profile in ProfileDefaults, filled below in the same
    // order: 0 for Plain and 1 for News.
    frame->ProfileCombo->addItem("Plain", 0);
    frame->ProfileCombo->addItem("News", 1);
    frame->ProfileDefaults().emplace_back(plain);
    frame->ProfileDefaults().emplace_back(news);
    // Goes by IsDefault and not by position, so the second profile is chosen.
    frame->SelectDefaultProfile();
    std::string title;
    EXPECT_TRUE(frame->GetProfileTitle(title));
    EXPECT_EQ(title, "News");
    // Carries the settings of the selected profile over into the frame: mkList brings the "List:"
    // line, HtmlPart alone gives content index 0, and the default template becomes the style.
    frame->ApplyProfileDefaults();
    EXPECT_EQ(Line(0).FieldText(), "List:");
    EXPECT_EQ(frame->ContentTypeCombo->currentIndex(), 0);
    EXPECT_EQ(frame->StyleCombo->currentText(), "page.html");
    EXPECT_TRUE(frame->SelectProfile("Plain"));
    // The failed call must not disturb the choice made before it, which the next check confirms.
    EXPECT_FALSE(frame->SelectProfile("Nope"));
    EXPECT_EQ(frame->ProfileCombo->currentText(), "Plain");

    // No account has been added yet, so there is no title to give.
    EXPECT_FALSE(frame->GetAccountTitle(title));
    frame->AccountCombo->addItem("Office");
    EXPECT_TRUE(frame->SelectAccount("Office"));
    EXPECT_TRUE(frame->GetAccountTitle(title));
    EXPECT_EQ(title, "Office");

    int changed = 0;
    frame->OnProfileChanged = [&] { ++changed; };
    frame->SelectProfile("News"); // code, not the user: no callback
    EXPECT_EQ(changed, 0);
    // Qt emits activated for a choice by the user and not when code changes the index. The test
    // emits it by hand to play the user, and the callback must come exactly once.
    emit frame->ProfileCombo->activated(0);
    EXPECT_EQ(changed, 1);

    frame->SetLocked(true);
    EXPECT_FALSE(frame->ProfileCombo->isEnabled());
    EXPECT_FALSE(frame->FilterCombo->isEnabled());
    EXPECT_FALSE(frame->BookCombo->isEnabled());
    frame->SetRecipients("List:", {"a", "b", "c"}); // a line added while locked
    for (int i = 0; i < Block().LineCount(); ++i) {
        EXPECT_FALSE(Line(i).FieldCombo->isEnabled());
        EXPECT_FALSE(Line(i).ValueCombo->isEnabled());
    }
    frame->SetLocked(false);
    EXPECT_TRUE(Line(2).ValueCombo->isEnabled());
    EXPECT_TRUE(frame->BookCombo->isEnabled());
}

// ---- The address-book pick ---------------------------------------------------------------------

TEST_F(HeadEditFraTest, PickWithEmptyValuePassesTheBookOnlyAndSelectsTheChosenList) {
    frame->SetKinds(mkList, bkDsv);
    frame->VornbookProgram = StubProgram("dsv", "news.tsv");
    // The click returns only after the stub has ended and its choice has been read. The book stays
    // the same, so no switch is queued and the checks can follow without Settle.
    Line(0).AltBtn->click();
    EXPECT_EQ(RecordedArguments(), Strings{"book:dsv"});
    EXPECT_EQ(Line(0).ValueText(), "news.tsv");
    // The flags tell the two outcomes apart: the stub named another list, but the book dsv is
    // already that of the line.
    EXPECT_TRUE(Block().VornbookState.ListChanged);
    EXPECT_FALSE(Block().VornbookState.BookChanged);
    EXPECT_TRUE(dialogs.Messages.empty());
}

// Lists made while the window is open: the one the program hands back, and one that appears
// by the time a line's box takes the focus.
TEST_F(HeadEditFraTest, ListsMadeMeanwhileAreOfferedAndTheProgramsChoiceShown) {
    frame->SetKinds(mkList, bkDsv);
    // Written after SetKinds has filled the boxes, so at this point no line suggests it yet.
    dir.Write("root/Address/Delimited/made.txt", "Email\r\n");
    frame->VornbookProgram = StubProgram("dsv", "made.txt");
    Line(0).AltBtn->click();
    EXPECT_EQ(Line(0).ValueText(), "made.txt");
    EXPECT_EQ(Line(0).ValueCombo->currentIndex(), Line(0).ValueCombo->findText("made.txt"));

    dir.Write("root/Address/Delimited/later.csv", "Email\r\n");
    EXPECT_EQ(Line(1).ValueCombo->findText(QString::fromStdString(DelimitedAddressFolder + "/later.csv")),
              -1);
    // Sent straight to the box, so the refill on focus can be tested without an active window.
    // Until then the new file is missing from the suggestions, as the check above shows.
    QFocusEvent focus(QEvent::FocusIn);
    QApplication::sendEvent(Line(1).ValueCombo, &focus);
    EXPECT_GE(Line(1).ValueCombo->findText(QString::fromStdString(DelimitedAddressFolder + "/later.csv")), 0);
    EXPECT_EQ(Line(0).ValueText(), "made.txt"); // what a line shows stays
}

TEST_F(HeadEditFraTest, PickPassesTheValueAndTakesAnotherListOfTheSameBook) {
    frame->SetKinds(mkList, bkDsv);
    frame->SetRecipients("List:", {"club.csv"});
    frame->VornbookProgram = StubProgram("dsv", "news.tsv");
    Line(0).AltBtn->click();
    // A filled line passes its value as a second argument, grouping, after the book.
    EXPECT_EQ(RecordedArguments(), (Strings{"book:dsv", "grouping:club.csv"}));
    EXPECT_EQ(Line(0).ValueText(), "news.tsv");
    EXPECT_EQ(Line(0).FieldText(), "List:");
    // Kind 0 in the state file counts as the line's book.
    frame->VornbookProgram = StubProgram("", "");
    // This stub records its arguments but writes no state, so the pick reads the file written
    // here, which names a list and no book.
    dir.Write("root/Vorn state.ini", "[Vorn Address Book]\nDefault List=club.csv\n");
    Line(0).AltBtn->click();
    EXPECT_EQ(Line(0).ValueText(), "club.csv");
}

TEST_F(HeadEditFraTest, PickOfAnotherBookSwitchesTheBookAndFillsTheFirstLine) {
    frame->SetKinds(mkList, bkWab);
    frame->SetRecipients("List:", {"Friends"});
    frame->VornbookProgram = StubProgram("dsv", "club.csv");
    Line(0).AltBtn->click();
    EXPECT_EQ(RecordedArguments(), (Strings{"book:wab", "grouping:Friends"}));
    // The flag is set as soon as the click returns, while the book box follows only with the
    // queued switch.
    EXPECT_TRUE(Block().VornbookState.BookChanged);
    Settle(); // the switch runs once the pick has returned
    EXPECT_EQ(frame->BookCombo->currentData().toInt(), int(bkDsv));
    EXPECT_EQ(frame->FilterCombo->currentIndex(), 0);
    // The switch sets up two fresh lines, which drops the former value Friends. The chosen list
    // must be filled in after that, or it would be lost in the same step.
    ASSERT_EQ(Block().LineCount(), 2);
    EXPECT_EQ(Line(0).FieldText(), "List:");
    EXPECT_EQ(Line(0).ValueText(), "club.csv");
    EXPECT_EQ(Line(1).ValueText(), "");
}

TEST_F(HeadEditFraTest, PickFromTheListFilesIntoTheVCardBook) {
    // A fixture folder from the source tree serves as the vCard book, so its groups and folders
    // are known to the test.
    const std::string book = std::string(VORN_SOURCE_DIR) + "/tests/fixtures/vcard-book";
    dir.Write("root/Vorn state.ini", "[Address Book]\nvCard Folder=" + book + "\n");
    frame->SetKinds(mkList, bkDsv);
    // The stub appends its section here, because replacing the file would remove the vCard Folder
    // entry that the book needs once the switch takes place.
    frame->VornbookProgram = StubProgram("wab", "Clubs\\Chess", "", true);
    Line(0).AltBtn->click();
    Settle();
    EXPECT_EQ(frame->BookCombo->currentData().toInt(), int(bkWab));
    EXPECT_EQ(Line(0).ValueText(), "Clubs\\Chess");
    // The second line has taken the default field of the new book, and its first suggestion stands
    // for the cards that lie directly in the root folder.
    EXPECT_EQ(Line(1).FieldText(), "Folder:");
    EXPECT_EQ(Line(1).ValueCombo->itemText(0), "Everyone in root folder");
    // A folder's name picked on the list line is found under "Folder:".
    dir.Write("root/Vorn state.ini", "[Address Book]\nvCard Folder=" + book + "\n");
    // The state file was written anew above; appending to the earlier one would leave two sections
    // of the same name in it.
    frame->VornbookProgram = StubProgram("wab", "Work", "", true);
    Line(0).AltBtn->click();
    EXPECT_EQ(RecordedArguments(), (Strings{"book:wab", "grouping:Clubs\\Chess"}));
    EXPECT_EQ(Line(0).FieldText(), "Folder:");
    EXPECT_EQ(Line(0).ValueText(), "Work");
}

TEST_F(HeadEditFraTest, DatabaseListsThroughTheProgramsModule) {
    // The other tests of this fixture do without the database engine, so it is started and shut
    // down here and not in SetUp.
    EngineStartup();
    {
        TQuellModule module;
        module.OpenAddressTables(TablesFolder);
        int32_t news = 0;
        module.EnsureFolderPath("MAILING", "News", news);
        // Closed before the frame gets the module, so the check of FolderTable below tells whether
        // the fill closed what it had opened.
        module.CloseTables();
        frame->QuellModule = &module;
        frame->SetKinds(mkList, bkSorvo);
        ASSERT_EQ(Line(0).ValueCombo->count(), 1);
        EXPECT_EQ(Line(0).ValueCombo->itemText(0), "News");
        // The item carries the id that EnsureFolderPath handed back for the folder, next to its
        // name.
        EXPECT_EQ(Line(0).ValueCombo->itemData(0).toInt(), news);
        EXPECT_FALSE(module.FolderTable.Active()); // opened for the fill only
        EXPECT_TRUE(Line(0).AltBtn->isHidden());
        // The module ends with this block, so the frame must let go of it first. The block in turn
        // ends before the session is deactivated and the engine is shut down.
        frame->QuellModule = nullptr;
    }
    DefaultSession().SetActive(false);
    EngineShutdown();
}

TEST_F(HeadEditFraTest, SmoothScrollingOffWhileABigBoxHasTheFocus) {
    // Replaces the setting by a plain flag, so the test can see when the frame switches it.
    struct TSetting : TSmoothScrollSetting {
        bool IsOn() const override { return On; }
        void SetOn(bool on) override { On = on; }
        bool On = true;
    } setting;
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    // The frame's own setting: the drop-down animation.
    QApplication::setEffectEnabled(Qt::UI_General, true);
    // UI_General is switched on first, because Qt reports a single effect as enabled only while
    // the general one is on.
    QApplication::setEffectEnabled(Qt::UI_AnimateCombo, true);
    ASSERT_TRUE(QApplication::isEffectEnabled(Qt::UI_AnimateCombo));
    Line(1).ValueCombo->setFocus();
    EXPECT_FALSE(QApplication::isEffectEnabled(Qt::UI_AnimateCombo));
    // Moving the focus to a field that is not a big box must bring back the state from before,
    // here the animation being on.
    frame->SubjectEdit->setFocus();
    EXPECT_TRUE(QApplication::isEffectEnabled(Qt::UI_AnimateCombo));

    // From here on the checks follow the installed setting, first with the value box of a line and
    // then with the profile box.
    SetSmoothScrollSetting(&setting);
    Line(0).ValueCombo->setFocus();
    EXPECT_FALSE(setting.On);
    frame->SubjectEdit->setFocus();
    EXPECT_TRUE(setting.On);
    frame->ProfileCombo->setFocus();
    EXPECT_FALSE(setting.On);
    frame->SubjectEdit->setFocus();
    EXPECT_TRUE(setting.On);
    // The setting is a local variable, so the global pointer to it is cleared before the test
    // ends.
    SetSmoothScrollSetting(nullptr);
}

TEST_F(HeadEditFraTest, PickedListFoundUnderTheOtherFieldItem) {
    // A "File:" line of book 2 picks a file; a name it does not suggest switches to "List:".
    frame->SetKinds(mkList, bkWab);
    frame->SetKinds(mkList, bkDsv);
    Line(1).SelectField("Bcc:");
    EXPECT_TRUE(Line(1).AltBtn->isHidden());
    // club.csv is not among the Bcc: suggestions, so the line changes to a field that has it. That
    // is "List:" and not "File:", whose suggestions are full paths. The button being hidden for
    // Bcc: does not matter to this call.
    Line(1).SelectListName("club.csv");
    EXPECT_EQ(Line(1).FieldText(), "List:");
    EXPECT_EQ(Line(1).ValueText(), "club.csv");
}

TEST_F(HeadEditFraTest, WindowIsDisabledButServedWhileTheProgramRuns) {
    frame->SetKinds(mkList, bkDsv);
    const std::string go = dir.File("go");
    // The stub waits for the file that the timer below writes. The timer can fire only if events
    // are handled while the program runs; otherwise served would still be false when the click
    // returns.
    frame->VornbookProgram = StubProgram("dsv", "club.csv", go);
    bool enabledMeanwhile = true;
    bool served = false;
    QTimer::singleShot(0, [&] {
        served = true;
        enabledMeanwhile = frame->isEnabled();
        std::ofstream(go) << "go";
    });
    Line(0).AltBtn->click();
    EXPECT_TRUE(served);
    EXPECT_FALSE(enabledMeanwhile);
    // The window has to be usable again once the program has ended, with the choice already filled
    // in.
    EXPECT_TRUE(frame->isEnabled());
    EXPECT_EQ(Line(0).ValueText(), "club.csv");
}

TEST_F(HeadEditFraTest, MissingProgramShowsAMessageAndChangesNothing) {
    frame->SetKinds(mkList, bkDsv);
    frame->SetRecipients("List:", {"club.csv"});
    // What an earlier run of the program left behind must not be taken.
    dir.Write("root/Vorn state.ini", "[Vorn Address Book]\nDefault Book=wab\nDefault List=Friends\n");
    frame->VornbookProgram = dir.File("no-such-program");
    Line(0).AltBtn->click();
    // Gives a wrongly queued book switch the chance to run, so that the checks below would notice
    // it.
    Settle();
    ASSERT_EQ(dialogs.Messages.size(), 1u);
    // The message names the program that could not be started; the rest of its wording is left
    // open.
    EXPECT_NE(dialogs.Messages[0].find("no-such-program"), std::string::npos);
    EXPECT_EQ(Line(0).ValueText(), "club.csv");
    EXPECT_EQ(frame->BookCombo->currentData().toInt(), int(bkDsv));
    EXPECT_FALSE(Block().VornbookState.BookChanged);
    EXPECT_FALSE(Block().VornbookState.ListChanged);
    EXPECT_TRUE(frame->isEnabled());
}

TEST_F(HeadEditFraTest, FileDialogs) {
    // A "File:" line of book 2 asks for a list file and starts no program.
    frame->SetKinds(mkList, bkDsv);
    // Starting this program would fail and show a message, so the empty message list further down
    // proves that the button went to the chooser alone.
    frame->VornbookProgram = dir.File("no-such-program");
    chooser.Answer = dir.Write("lists/extra.csv", "Email\n");
    Line(1).AltBtn->click();
    ASSERT_EQ(chooser.Asked.size(), 1u);
    EXPECT_EQ(chooser.Asked[0].Folder, DelimitedAddressFolder);
    EXPECT_EQ(chooser.Asked[0].Filter, "Text Files (Tab or Comma Delimited)|*.txt;*.csv;*.tsv|All Files|*.*");
    EXPECT_EQ(Line(1).ValueText(), chooser.Answer);
    // The frame keeps the folder of the chosen file, which is no longer the delimited folder where
    // the first dialog opened.
    EXPECT_EQ(frame->ListFileFolder, dir.File("lists"));
    EXPECT_TRUE(dialogs.Messages.empty());

    // Attachments: appended, shown by name, removed by the Delete key.
    chooser.Answer = dir.Write("docs/a.pdf", "%PDF");
    frame->AttachmentBtn->click();
    chooser.Answer = dir.Write("docs/b.txt", "b");
    frame->AttachmentBtn->click();
    // Asked goes on counting across the buttons: 0 was the list file, 1 and 2 are the attachments.
    // The second attachment dialog opens in the folder of the first file.
    EXPECT_EQ(chooser.Asked[2].Folder, dir.File("docs"));
    Strings paths;
    EXPECT_TRUE(frame->GetAttachments(paths));
    EXPECT_EQ(paths, (Strings{dir.File("docs/a.pdf"), dir.File("docs/b.txt")}));
    EXPECT_EQ(frame->AttListBox->item(0)->text(), "a.pdf");
    // The Delete key removes the current row, so one has to be chosen first. The remaining path
    // shows that the list of names and the stored paths stay in step.
    frame->AttListBox->setCurrentRow(0);
    QTest::keyClick(frame->AttListBox, Qt::Key_Delete);
    frame->GetAttachments(paths);
    EXPECT_EQ(paths, Strings{dir.File("docs/b.txt")});

    // The template: its path becomes the style text; a cancel changes nothing.
    chooser.Answer = dir.Write("tpl/t.html", "<p></p>");
    frame->StyleAltBtn->click();
    EXPECT_EQ(chooser.Asked.back().Filter, "Html Templates|*.html|Style Sheets|*.css|All Files|*.*");
    EXPECT_EQ(chooser.Asked.back().Folder, PageTemplatesFolder);
    EXPECT_EQ(frame->GetStylePath(), chooser.Answer);
    // An empty answer plays the user's cancel.
    chooser.Answer.clear();
    frame->StyleAltBtn->click();
    // Even for the cancelled dialog the starting folder is that of the last chosen template, no
    // longer PageTemplatesFolder.
    EXPECT_EQ(chooser.Asked.back().Folder, dir.File("tpl"));
    EXPECT_EQ(frame->GetStylePath(), dir.File("tpl/t.html"));
}

// ---- A draft through the real frame ------------------------------------------------------------

class TTextStub : public ITextEditFrame {
public:
    void Clear() override { Text.clear(), Html.clear(); }
    std::string GetText() override { return Text; }
    void SetText(const std::string& text) override { Text = text; }
    std::string GetHtml() override { return Html; }
    void SetHtml(const std::string& html) override { Html = html; }
    std::string Text, Html;
};

// Saves a draft from the frame, clears both frames, loads the file again and compares. The second
// half changes the file behind the frame's back, to see what Save does with values the lines
// cannot show.
TEST_F(HeadEditFraTest, DraftRoundTrip) {
    TTextStub text;
    TDraftIO io;
    io.BindFrames(*frame, text);
    // A title can be selected only when its box holds it, so both boxes get an item first.
    frame->AccountCombo->addItem("Office");
    frame->ProfileCombo->addItem("News");
    frame->SelectAccount("Office");
    frame->SelectProfile("News");
    // The kinds come before the recipients, because setting them starts the lines afresh and
    // decides which fields there are.
    frame->SetKinds(mkList, bkDsv);
    frame->SetContent({.Parts = {.Text = true, .Html = true}, .StylingFile = "plain.css"});
    frame->SetRecipients("List:", {"news.tsv", "club.csv"});
    frame->SetRecipients("File:", {"/data/extra.csv"});
    frame->SetRecipients("Bcc:", {"boss@example.org"});
    frame->SetSubject("Spring news");
    frame->SetAttachments({"/data/a.pdf"});
    text.Text = "Hello";
    io.Save();
    // No name was given before Save, so it has to have made one; the same path serves for loading
    // below.
    const std::string path = io.FileName();
    ASSERT_FALSE(path.empty());

    io.Clear();
    // Sets kinds other than those of the draft, so mkList and bkDsv can come back only from the
    // file.
    frame->SetKinds(mkContact, bkWab);
    EXPECT_EQ(frame->GetSubject(), "");
    io.Load(path, 0);
    const auto [header, book] = frame->GetKinds();
    EXPECT_EQ(header, mkList);
    EXPECT_EQ(book, bkDsv);
    EXPECT_EQ(Recipients("List:"), (Strings{"news.tsv", "club.csv"}));
    EXPECT_EQ(Recipients("File:"), Strings{"/data/extra.csv"});
    EXPECT_EQ(Recipients("Bcc:"), Strings{"boss@example.org"});
    EXPECT_EQ(frame->GetSubject(), "Spring news");
    Strings paths;
    frame->GetAttachments(paths);
    EXPECT_EQ(paths, Strings{"/data/a.pdf"});
    const auto [parts, styling] = frame->GetContent();
    const auto [wantText, wantHtml] = parts;
    EXPECT_TRUE(wantText && wantHtml);
    EXPECT_EQ(styling, "plain.css");
    std::string title;
    frame->GetAccountTitle(title);
    EXPECT_EQ(title, "Office");
    // Only the beginning is compared, so something after the saved text does not fail the test.
    EXPECT_EQ(text.Text.rfind("Hello", 0), 0u);

    // A newsletter draft that still holds To addresses keeps them in the file, not in the lines.
    TDraftFile draft;
    draft.SetFileName(path);
    // Reads the file before writing it, so the new header keeps the other fields and differs in To
    // alone.
    draft.Read();
    draft.To = {"old@example.org"};
    draft.WriteHeader();
    io.Load(path, 0);
    EXPECT_EQ(Recipients("List:"), (Strings{"news.tsv", "club.csv"}));
    EXPECT_TRUE(Recipients("To:").empty());
    // Must not build To from the lines alone: a newsletter has no "To:" line, and the address
    // would vanish from the file with this call.
    io.Save();
    TDraftFile again;
    again.SetFileName(path);
    again.Read();
    EXPECT_EQ(again.To, Strings{"old@example.org"});
    // The values of the "List:" lines are stored as Distribution, and they too must survive the
    // second saving unchanged.
    EXPECT_EQ(again.XHeader.Distribution, (Strings{"news.tsv", "club.csv"}));
}

} // namespace
} // namespace vorn
