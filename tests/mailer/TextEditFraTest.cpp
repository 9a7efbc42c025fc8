// The composer's text editing frame offscreen: pages by content flags, the body exchange with the
// editor (empty class attributes, a body the editor cannot load), the link dialog scripted and
// real, pictures through a scripted chooser, preview and help with their callbacks.

#include "mailer/ui/TextEditFra.h"

#include "htmledit/control/psActions.h"
#include "htmledit/control/psHTMLEdit.h"
#include "mailer/ui/LinkDlg.h"
#include "mailer/ui/ToolPictures.h"
#include "platform/os/FileContents.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/HtmlPreview.h"
#include "platform/ui/Opener.h"
#include "tests/htmledit/control/EditorSupport.h"
#include "tests/support/QtWidgets.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/ScriptedUi.h"

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorn {
namespace {

// Each test drives a real editing frame: keys go straight to the editor, buttons and tabs are
// triggered in code, and the body is read back through GetHtml with its line breaks flattened.
// Scripted dialogs, chooser and opener take the place of the desktop, and the link dialog is
// answered through OnRunLinkDialog except where the real one is run. Preview and help requests are
// counted by callbacks. The services are installed before the frame is built and removed only
// after it is gone, so the frame never outlives them.
class TextEditFraTest : public ::testing::Test {
protected:
    // Qt needs its application object before any widget, so EnsureQtWidgets comes first. The
    // counting callbacks are set after the first events have run, so the counters start from a
    // frame that has already been shown.
    void SetUp() override {
        test::EnsureQtWidgets();
        SetDialogs(&dialogs);
        SetFileChooser(&chooser);
        SetOpener(&opener);
        frame = std::make_unique<TTextEditFrame>();
        frame->resize(900, 600);
        frame->show();
        QCoreApplication::processEvents();
        frame->OnPreviewRequested = [this] { ++previewCalls; };
        frame->OnHelpRequested = [this] { ++helpCalls; };
    }
    // The frame goes first and the events still queued run while the scripted services are
    // installed. The globals are cleared afterwards because they point at members of this fixture,
    // which are about to be destroyed.
    void TearDown() override {
        frame.reset();
        QCoreApplication::processEvents();
        SetDialogs(nullptr);
        SetFileChooser(nullptr);
        SetOpener(nullptr);
    }
    TpsHTMLEdit& Edit() { return *frame->psHTMLEdit1; }
    // Presses a key n times without any text; with shift held, the caret keys extend the
    // selection.
    void Keys(int n, int key, bool shift = false) {
        for (int i = 0; i < n; ++i)
            Edit().HandleKeyEvent(Chord(key, shift), {});
    }
    // Sends one byte per key event, so it suits ASCII only: a UTF-8 character of several bytes
    // would arrive in pieces.
    void Type(const std::string& text) {
        for (char c : text)
            Edit().HandleKeyEvent(Chord(pkNone), std::string(1, c));
    }
    // GetHtml adds line breaks, also inside tags, so bodies are compared in their flattened form.
    std::string Body() { return test::TEditor::FlatOf(frame->GetHtml()); }
    bool TabShown(QWidget* page) {
        return frame->ElPageControl1->isTabVisible(frame->ElPageControl1->indexOf(page));
    }
    // Changes the current tab as a click on it would, which is what sets off the preview and help
    // requests.
    void Visit(QWidget* page) { frame->ElPageControl1->setCurrentWidget(page); }

    test::TScriptedDialogs dialogs;
    test::TScriptedChooser chooser;
    test::TRecordingOpener opener;
    std::unique_ptr<TTextEditFrame> frame;
    int previewCalls = 0;
    int helpCalls = 0;
};

TEST_F(TextEditFraTest, StartsOnTheEditorPageWithFourTabsInOrder) {
    QTabWidget& pages = *frame->ElPageControl1;
    // The checks below read pages and titles by index, so a wrong count ends the test here.
    ASSERT_EQ(pages.count(), 4);
    EXPECT_EQ(pages.widget(0), frame->PreviewSheet);
    EXPECT_EQ(pages.tabText(0), " Preview");
    EXPECT_EQ(pages.tabText(1), " Html Formatted ");
    EXPECT_EQ(pages.tabText(2), " Unformatted ");
    EXPECT_EQ(pages.tabText(3), " Help ");
    EXPECT_EQ(pages.tabPosition(), QTabWidget::East);
    // The editor is the start page although the preview is the first tab.
    EXPECT_EQ(pages.currentWidget(), frame->TabSheetHtml);
    EXPECT_FALSE(frame->btnDeleteImage->isEnabled());
    EXPECT_FALSE(frame->HelpLoaded());
    // Cut, copy and paste are the editor's actions.
    const QList<QAction*> tools = frame->ToolBar1->actions();
    ASSERT_GE(tools.size(), 6);
    EXPECT_EQ(tools[0], frame->ac_Cut);
    EXPECT_EQ(tools[1], frame->ac_Copy);
    EXPECT_EQ(tools[2], frame->ac_Paste);
    EXPECT_EQ(tools[3], frame->btnHyperLink);
    EXPECT_EQ(tools[4], frame->btnInsertPicture);
    EXPECT_EQ(tools[5], frame->btnDeleteImage);
    EXPECT_EQ(frame->psHtmlEditActionList1->Actions().size(), 23);
}

// Our own pictures, for a machine without an icon theme: each drawn (not blank) and no two alike;
// every tool bar button shows a picture.
TEST_F(TextEditFraTest, ToolButtonsShowPicturesWithoutAnIconTheme) {
    // Counts the pixels that are clearly visible, with an alpha above 64 of 255, so faint edges do
    // not make a blank picture look drawn.
    auto inked = [](const QIcon& icon) {
        const QImage image = icon.pixmap(20, 20).toImage().convertToFormat(QImage::Format_ARGB32);
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += qAlpha(image.pixel(x, y)) > 64;
        return n;
    };
    std::set<QByteArray> pictures;
    // The loop relies on IndentMore being the last picture and on the values running up from 0
    // without gaps; a picture added after it would go untested.
    for (int i = 0; i <= static_cast<int>(TToolPicture::IndentMore); ++i) {
        SCOPED_TRACE(i);
        const QIcon icon = OwnToolIcon(static_cast<TToolPicture>(i));
        EXPECT_GE(inked(icon), 20);
        const QImage image = icon.pixmap(20, 20).toImage();
        // The raw pixels serve as the key, so two pictures that look alike fall into one entry of
        // the set.
        pictures.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
    }
    // One entry for each picture drawn; two alike would leave 17.
    EXPECT_EQ(pictures.size(), 18u);
    for (QAction* action : frame->ToolBar1->actions()) {
        // Separators are actions too but have no picture.
        if (action->isSeparator()) continue;
        SCOPED_TRACE(action->objectName().toStdString());
        EXPECT_GE(inked(action->icon()), 20);
    }
}

TEST_F(TextEditFraTest, ShowTabsForTheContentFlags) {
    // Text and Html are the flags passed in, the next three are the tabs expected to show, and
    // Active is the page expected in front.
    struct TRow {
        bool Text, Html;
        bool Preview, Editor, Memo;
        const char* Active; // the page's object name
    };
    // Each row starts from "text only" (memo active), as a switch of the content type does.
    const TRow rows[] = {
        {true, true, true, true, true, "TabSheetText"},     // all shown, active unchanged
        {true, false, false, false, true, "TabSheetText"},  // memo only
        {false, true, true, true, false, "TabSheetHtml"},   // preview and editor, editor active
        {false, false, false, false, true, "TabSheetText"}, // nothing changes
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(std::to_string(r.Text) + std::to_string(r.Html));
        // Every row has to start from the same state, because ShowTabsFor keeps what is shown when
        // neither flag is set and keeps the active page when it stays visible.
        frame->ShowTabsFor({.Text = true, .Html = false});
        ASSERT_EQ(frame->ElPageControl1->currentWidget(), frame->TabSheetText);
        frame->ShowTabsFor({.Text = r.Text, .Html = r.Html});
        EXPECT_EQ(TabShown(frame->PreviewSheet), r.Preview);
        EXPECT_EQ(TabShown(frame->TabSheetHtml), r.Editor);
        EXPECT_EQ(TabShown(frame->TabSheetText), r.Memo);
        // The help tab does not depend on the content type.
        EXPECT_TRUE(TabShown(frame->TabSheetHelp));
        EXPECT_EQ(frame->ElPageControl1->currentWidget()->objectName().toStdString(), r.Active);
    }
    // From the editor page "HTML only" and back to both keeps the editor; arranging the tabs
    // is no visit of the preview or help page.
    frame->ShowTabsFor({.Text = false, .Html = true});
    frame->ShowTabsFor({.Text = true, .Html = true});
    EXPECT_EQ(frame->ElPageControl1->currentWidget(), frame->TabSheetHtml);
    // Hiding the current tab makes QTabWidget pick another one and signal the change, which looks
    // just like a visit. The frame must tell the two apart, or each change of content type could
    // ask for a preview.
    EXPECT_EQ(previewCalls, 0);
    EXPECT_EQ(helpCalls, 0);
}

TEST_F(TextEditFraTest, HtmlRoundTripsAndEmptyClassAttributesBecomeLineBreaks) {
    frame->SetHtml("<p>Hello <b>World</b></p><ul><li>one</li></ul>");
    const std::string first = frame->GetHtml();
    EXPECT_EQ(test::TEditor::FlatOf(first), "<p>Hello <b>World</b></p><ul><li>one</li></ul>");
    // Guards the substr below, whose start would wrap round to a huge number for a shorter string.
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first.substr(first.size() - 2), "\r\n");
    // Loading its own output must give the same bytes again, or a draft would change with each
    // save and load.
    frame->SetHtml(first);
    EXPECT_EQ(frame->GetHtml(), first);

    frame->SetHtml("<p class=\"\">a</p><p class=\"x\">b</p>");
    const std::string html = frame->GetHtml();
    EXPECT_EQ(html.find("class=\"\""), std::string::npos) << html;
    // The attribute is replaced by a line break within the tag, so the tag stays valid: <p
    // class=""> becomes <p, a break and >. The class "x" of the second paragraph is left alone.
    EXPECT_EQ(html.find("<p\r\n>"), 0u) << html;
    EXPECT_EQ(test::TEditor::FlatOf(html), "<p>a</p><p class=\"x\">b</p>");
    EXPECT_TRUE(frame->HasHtmlText());
}

TEST_F(TextEditFraTest, ClearEmptiesBothBodies) {
    frame->SetText("plain body");
    frame->SetHtml("<p>html body</p>");
    ASSERT_TRUE(frame->HasText());
    ASSERT_TRUE(frame->HasHtmlText());
    frame->Clear();
    EXPECT_EQ(frame->GetText(), "");
    EXPECT_FALSE(frame->HasText());
    EXPECT_FALSE(frame->HasHtmlText());
    // Asks the editor itself, as GetHtml could be empty while the control still showed the old
    // text.
    EXPECT_EQ(Edit().GetPlainText(), "");
}

TEST_F(TextEditFraTest, TextAndHtmlAreThereOnlyWhenNotBlank) {
    struct TCase {
        const char* Value;
        bool Has;
    };
    for (const TCase& c : {TCase{"", false}, TCase{" \t\n ", false}, TCase{" x ", true}}) {
        SCOPED_TRACE(c.Value);
        frame->SetText(c.Value);
        // A blank text is handed back unchanged; only HasText treats it as nothing.
        EXPECT_EQ(frame->GetText(), c.Value);
        EXPECT_EQ(frame->HasText(), c.Has);
    }
    // Spaces between tags do not count as text, so a body of blank paragraphs is empty although
    // its HTML is not.
    for (const TCase& c :
         {TCase{"", false}, TCase{"<p>   </p><p></p>", false}, TCase{"<p> <i>x</i> </p>", true}}) {
        SCOPED_TRACE(c.Value);
        frame->SetHtml(c.Value);
        EXPECT_EQ(frame->HasHtmlText(), c.Has);
    }
}

TEST_F(TextEditFraTest, ABodyTheEditorCannotLoadIsKeptUntilEdited) {
    // With clean-up every text parses; what fails is the rest of the load: here a host hook of
    // the editor, raising an editor error (caught by the editor) or any other (escaping it).
    for (bool editorError : {true, false}) {
        SCOPED_TRACE(editorError);
        // The x-field tag is what calls the hook. A body without a custom tag loads normally, even
        // with the hook in place.
        const std::string draft = "<p>Dear <x-field>name</x-field>, the draft</p>";
        Edit().OnSupportedCustomTag = [&](TpsHTMLEditBase&, TpsMarkupTag&, bool&) {
            if (editorError) throw EpsHtmlEditException("no layout for this");
            throw std::runtime_error("out of luck");
        };
        dialogs.Messages.clear();
        // A good body is loaded first, so the empty editor checked later shows that the failed
        // load left nothing of it behind.
        frame->SetHtml("<p>previous body</p>");
        ASSERT_FALSE(frame->KeepsUnloadedHtml());
        frame->SetHtml(draft);
        EXPECT_TRUE(frame->KeepsUnloadedHtml());
        // The draft's HTML comes back exactly, not "<p></p>", so a save keeps it.
        EXPECT_EQ(frame->GetHtml(), draft);
        EXPECT_TRUE(frame->HasHtmlText());
        EXPECT_EQ(Edit().GetPlainText(), "");
        // The message is looked for only after the event queue has run, and each failed load must
        // bring exactly one.
        QCoreApplication::processEvents();
        ASSERT_EQ(dialogs.Messages.size(), 1u);
        EXPECT_NE(dialogs.Messages[0].find(editorError ? "no layout for this" : "out of luck"),
                  std::string::npos)
            << dialogs.Messages[0];
        // Asking again and visiting pages changes nothing; an edit makes the editor's body count.
        EXPECT_EQ(frame->GetHtml(), draft);
        Visit(frame->TabSheetText);
        Visit(frame->TabSheetHtml);
        EXPECT_EQ(frame->GetHtml(), draft);
        // The editor is empty at this point, so the first key gives up the kept draft and the body
        // is made of the typed text alone.
        Type("new");
        EXPECT_FALSE(frame->KeepsUnloadedHtml());
        EXPECT_EQ(Body(), "<p>new</p>");
        // The hook refers to a variable of this loop round, so it must not outlive it.
        Edit().OnSupportedCustomTag = nullptr;
    }
    // A good load and Clear end the keeping too.
    Edit().OnSupportedCustomTag = [](TpsHTMLEditBase&, TpsMarkupTag&, bool&) {
        throw std::runtime_error("x");
    };
    frame->SetHtml("<p><x-field>a</x-field></p>");
    ASSERT_TRUE(frame->KeepsUnloadedHtml());
    frame->Clear();
    EXPECT_FALSE(frame->KeepsUnloadedHtml());
    EXPECT_FALSE(frame->HasHtmlText());
    frame->SetHtml("<p><x-field>a</x-field></p>");
    ASSERT_TRUE(frame->KeepsUnloadedHtml());
    // With the hook gone the next load succeeds, and that alone must end the keeping.
    Edit().OnSupportedCustomTag = nullptr;
    frame->SetHtml("<p>fine</p>");
    EXPECT_FALSE(frame->KeepsUnloadedHtml());
    EXPECT_EQ(Body(), "<p>fine</p>");
    QCoreApplication::processEvents();
}

// ---- links

TEST_F(TextEditFraTest, InsideALinkOnlyTheLocationChanges) {
    // The address holds an escaped ampersand, so the checks can tell the stored form, with &amp;,
    // from the form shown in the dialog, with a plain &.
    frame->SetHtml("<p>see <a href=\"http://old.example/?a=1&amp;b=2\">site</a> now</p>");
    Keys(6, pkRight); // inside "site"
    std::string shownLocation;
    bool textHidden = false;
    std::string answer;
    int runs = 0;
    // Stands in for running the dialog, where returning true means OK. It reads answer by
    // reference, so each click below uses the value set just before it.
    frame->OnRunLinkDialog = [&](TLinkDialog& d) {
        ++runs;
        // The dialog is never shown here, so isVisible would be false in any case; isHidden tells
        // whether the group was hidden on purpose.
        textHidden = d.GroupBox1->isHidden();
        shownLocation = d.LocationEdit->text().toStdString();
        d.LocationEdit->setText(QString::fromStdString(answer));
        return true;
    };
    // An empty location leaves the link as it is.
    answer = "   ";
    frame->btnHyperLinkClick();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(textHidden);
    EXPECT_EQ(shownLocation, "http://old.example/?a=1&b=2");
    EXPECT_EQ(Body(), "<p>see <a href=\"http://old.example/?a=1&amp;b=2\">site</a> now</p>");
    // A new location goes in attribute-escaped, and reads back as entered.
    answer = " http://new.example/?q=\"x\"&r=<y> ";
    frame->btnHyperLinkClick();
    EXPECT_EQ(Body(),
              "<p>see <a href=\"http://new.example/?q=&quot;x&quot;&amp;r=&lt;y&gt;\">site</a> now</p>");
    // The location is noted before it is overwritten, so this third click shows what the second
    // one stored: the quotes and angle brackets must come back unescaped and without the outer
    // spaces.
    answer = "http://third.example/";
    frame->btnHyperLinkClick();
    EXPECT_EQ(shownLocation, "http://new.example/?q=\"x\"&r=<y>");
    EXPECT_EQ(Body(), "<p>see <a href=\"http://third.example/\">site</a> now</p>");
}

TEST_F(TextEditFraTest, ASelectionIsWrappedExactlyWithItsTextLocked) {
    frame->SetHtml("<p>one two three</p>");
    // Four steps pass "one " and put the caret before "two"; three more with shift select exactly
    // that word.
    Keys(4, pkRight);
    Keys(3, pkRight, true); // "two"
    ASSERT_TRUE(Edit().HasSelection());
    // The start values are the opposite of what is expected, so the test fails if the dialog is
    // never run.
    bool textEnabled = true, textShown = false;
    std::string shownText;
    frame->OnRunLinkDialog = [&](TLinkDialog& d) {
        textEnabled = d.TextEdit->isEnabled();
        textShown = !d.GroupBox1->isHidden();
        shownText = d.TextEdit->text().toStdString();
        d.LocationEdit->setText("http://x.example/a&b");
        return true;
    };
    frame->btnHyperLinkClick();
    EXPECT_TRUE(textShown);
    EXPECT_FALSE(textEnabled);
    EXPECT_EQ(shownText, "two");
    EXPECT_EQ(Body(), "<p>one <a href=\"http://x.example/a&amp;b\">two</a> three</p>");
}

TEST_F(TextEditFraTest, WithoutSelectionTheTypedTextBecomesTheLink) {
    frame->SetHtml("<p>ab</p>");
    Keys(1, pkRight);
    bool textEnabled = false;
    // Starts as "unset", so the empty strings expected below can only come from the dialog.
    std::string shownText = "unset", shownLocation = "unset";
    frame->OnRunLinkDialog = [&](TLinkDialog& d) {
        textEnabled = d.TextEdit->isEnabled();
        shownText = d.TextEdit->text().toStdString();
        shownLocation = d.LocationEdit->text().toStdString();
        // The text is entered with angle brackets to show that it is inserted as text: it ends up
        // as &lt;link&gt; and makes no tag.
        d.TextEdit->setText("the <link>");
        d.LocationEdit->setText("mailto:a@b.example");
        return true;
    };
    frame->btnHyperLinkClick();
    EXPECT_TRUE(textEnabled);
    EXPECT_EQ(shownText, "");
    EXPECT_EQ(shownLocation, "");
    EXPECT_EQ(Body(), "<p>a<a href=\"mailto:a@b.example\">the &lt;link&gt;</a>b</p>");
}

// A link inserted at the end of a paragraph leaves the caret after it: what is typed next stays
// outside the link, and Enter starts a new paragraph.
TEST_F(TextEditFraTest, AfterANewLinkTypingAndEnterGoOnOutsideIt) {
    frame->SetHtml("<p>see</p>");
    Keys(1, pkEnd);
    frame->OnRunLinkDialog = [&](TLinkDialog& d) {
        d.TextEdit->setText("site");
        d.LocationEdit->setText("http://x.example/");
        return true;
    };
    frame->btnHyperLinkClick();
    std::string location;
    // The caret is already outside the link before anything is typed, so the words that follow
    // cannot stretch it.
    EXPECT_FALSE(frame->LinkAtCursor(location));
    Type(" now");
    Keys(1, pkReturn);
    Type("next");
    EXPECT_EQ(Body(), "<p>see<a href=\"http://x.example/\">site</a> now</p><p>next</p>");
    // Without a text the caret stays between the new link's tags for its text to be typed.
    frame->OnRunLinkDialog = [&](TLinkDialog& d) {
        d.LocationEdit->setText("http://y.example/");
        return true;
    };
    frame->btnHyperLinkClick();
    // The caret was after "next", so the empty link opened there and the typed word fills it.
    Type("here");
    EXPECT_EQ(Body(), "<p>see<a href=\"http://x.example/\">site</a> now</p><p>next<a "
                      "href=\"http://y.example/\">here</a></p>");
}

TEST_F(TextEditFraTest, CancelOrAnEmptyLocationInsertsNothing) {
    frame->SetHtml("<p>ab</p>");
    Keys(1, pkRight);
    // Each round has one reason to insert nothing: first a good location with the dialog
    // cancelled, then OK with a location that is only a space. The text is filled in both times,
    // so it must not be enough by itself.
    for (bool ok : {false, true}) {
        frame->OnRunLinkDialog = [&](TLinkDialog& d) {
            d.TextEdit->setText("text");
            d.LocationEdit->setText(ok ? " " : "http://x.example/");
            return ok;
        };
        frame->btnHyperLinkClick();
        EXPECT_EQ(Body(), "<p>ab</p>");
    }
}

TEST_F(TextEditFraTest, TheRealLinkDialogRunsModal) {
    frame->SetHtml("<p>ab</p>");
    Keys(1, pkRight);
    bool seen = false;
    // Queued before the trigger below, because that call does not return until the dialog closes.
    // The timer fires inside the dialog's own event loop and works it from there.
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        seen = true;
        EXPECT_EQ(d->windowTitle().toStdString(), "Link Properties");
        // The fields are found by their object names, so renaming one in the dialog breaks this
        // test.
        d->findChild<QLineEdit*>("TextEdit")->setText("go");
        d->findChild<QLineEdit*>("LocationEdit")->setText("https://go.example/");
        // The click ends the modal loop, and only then does trigger return to the test.
        d->findChild<QPushButton*>("OkayBtn")->click();
    });
    frame->btnHyperLink->trigger();
    // Without this a dialog that never opened would go unnoticed, as the checks in the timer would
    // not have run.
    EXPECT_TRUE(seen);
    EXPECT_EQ(Body(), "<p>a<a href=\"https://go.example/\">go</a>b</p>");
}

TEST_F(TextEditFraTest, HidingTheTextGroupMakesTheDialogLower) {
    // The full dialog is the measure for the reduced one, so no fixed height, which depends on
    // font and style, is needed.
    TLinkDialog full;
    full.show();
    TLinkDialog small;
    small.HideTextGroup();
    small.show();
    QCoreApplication::processEvents();
    EXPECT_LT(small.height(), full.height());
    EXPECT_GT(small.height(), 0);
    std::string text, location;
    // The location is trimmed when it is read out, so the spaces around it do not reach the link.
    full.SetValues("t", "  http://a.example/  ");
    full.GetValues(text, location);
    EXPECT_EQ(text, "t");
    EXPECT_EQ(location, "http://a.example/");
}

// ---- images

TEST_F(TextEditFraTest, InsertsAChosenPictureAndDeletesTheSelectedOne) {
    test::TScratchFolder dir;
    const std::string png = dir.File("dot.png");
    // A real picture file is written, so the chooser's answer names something that can be loaded.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString(png)));
    frame->SetHtml("<p>ab</p>");
    Keys(1, pkRight);

    // Cancelled: nothing.
    frame->btnInsertPicture->trigger();
    // The chooser was asked but has no answer yet, which counts as cancelling.
    ASSERT_EQ(chooser.Asked.size(), 1u);
    EXPECT_EQ(Body(), "<p>ab</p>");

    chooser.Answer = png;
    frame->btnInsertPicture->trigger();
    const std::string body = Body();
    EXPECT_NE(body.find("<img"), std::string::npos) << body;
    EXPECT_NE(body.find("src=\"" + png + "\""), std::string::npos) << body;
    // Inserted, it is not selected; a selected image enables the button.
    EXPECT_FALSE(Edit().IsImageSelected());
    EXPECT_FALSE(frame->btnDeleteImage->isEnabled());
    frame->SetHtml("<p>ab</p>");
    // Called on the editor directly, the insertion leaves the image selected, unlike the frame's
    // button. This is how the test gets a selected image.
    Edit().InsertImage(png, 0, "", "", "", 0, 0, true, "");
    EXPECT_TRUE(Edit().IsImageSelected());
    EXPECT_TRUE(frame->btnDeleteImage->isEnabled());

    frame->btnDeleteImage->trigger();
    EXPECT_EQ(Body().find("<img"), std::string::npos);
    // With the image gone nothing is selected, so the button must switch itself off again.
    EXPECT_FALSE(frame->btnDeleteImage->isEnabled());
    // Without a selected image the button does nothing.
    frame->btnDeleteImageClick();
    EXPECT_EQ(Body(), "<p>ab</p>");
}

// After Insert Image the caret stands after the image: typing, Enter and Right go on there at once.
TEST_F(TextEditFraTest, KeysGoOnAfterAnInsertedPicture) {
    test::TScratchFolder dir;
    const std::string png = dir.File("dot.png");
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(QString::fromStdString(png)));
    frame->SetHtml("<p>ab</p><p>next</p>");
    // The caret is now between a and b. The picture goes in there, "xy" follows it, Enter moves b
    // to a new paragraph, "z" comes before b, Right steps over b and "!" lands after it, which
    // gives "zb!". A key lost after the insertion would shift all the rest.
    Keys(1, pkRight);
    chooser.Answer = png;
    frame->btnInsertPicture->trigger();
    Type("xy");
    Keys(1, pkReturn);
    Type("z");
    Keys(1, pkRight);
    Type("!");
    EXPECT_EQ(Body(), "<p>a<img src=\"" + png + "\" align=\"left\" alt=\"\" />xy</p><p>zb!</p><p>next</p>");
}

// ---- preview and help

TEST_F(TextEditFraTest, EveryVisitOfThePreviewAsksForIt) {
    test::TScratchFolder dir;
    // Replaces the fixture's callback and so has to count for itself. The number goes into the
    // page, which lets the checks tell the second preview from the first.
    frame->OnPreviewRequested = [&] {
        ++previewCalls;
        frame->ShowPreview("<html><body><p>Styled " + std::to_string(previewCalls) + "</p></body></html>",
                           dir.Path());
    };
    Visit(frame->PreviewSheet);
    EXPECT_EQ(previewCalls, 1);
    EXPECT_EQ(frame->PreviewBrowser->toPlainText().toStdString(), "Styled 1");
    // The browser reports its folder with links resolved, so the expected path is resolved the
    // same way; a temporary folder may be reached through a link.
    EXPECT_EQ(frame->PreviewBrowser->BaseFolder(), std::filesystem::canonical(dir.Path()).string());
    Visit(frame->TabSheetHtml);
    // Leaving and returning asks again, because the body may have been edited in between.
    Visit(frame->PreviewSheet);
    EXPECT_EQ(previewCalls, 2);
    EXPECT_EQ(frame->PreviewBrowser->toPlainText().toStdString(), "Styled 2");
    EXPECT_EQ(helpCalls, 0);
}

TEST_F(TextEditFraTest, HelpLoadsOnceAndSendsWebLinksToTheBrowser) {
    test::TScratchFolder dir;
    // Help gets a subfolder of its own, so that a file can lie just outside it.
    std::filesystem::create_directory(dir.File("help"));
    ASSERT_EQ(ReplaceFileContents(
                  dir.File("help/index.html"),
                  "<p>Welcome</p><a href=\"https://example.org/doc\">web</a><a href=\"two.html\">two</a>"),
              0);
    ASSERT_EQ(ReplaceFileContents(dir.File("help/two.html"), "<p>Second page</p>"), 0);
    ASSERT_EQ(ReplaceFileContents(dir.File("outside.html"), "<p>Outside</p>"), 0);
    frame->OnHelpRequested = [&] {
        // Counts the requests, which must stay at one: unlike the preview, the help page does not
        // change with the draft.
        ++helpCalls;
        frame->ShowHelp(dir.File("help/index.html"));
    };
    Visit(frame->TabSheetHelp);
    EXPECT_EQ(helpCalls, 1);
    EXPECT_TRUE(frame->HelpLoaded());
    EXPECT_NE(frame->HelpBrowser->toPlainText().toStdString().find("Welcome"), std::string::npos);
    Visit(frame->TabSheetHtml);
    Visit(frame->TabSheetHelp);
    // The second visit finds the help loaded and does not ask again.
    EXPECT_EQ(helpCalls, 1);
    EXPECT_EQ(previewCalls, 0);

    // Web links go to the desktop; help pages open in place, nothing from outside the folder.
    frame->HelpBrowser->OnLinkClicked("https://example.org/doc");
    EXPECT_EQ(opener.Opened, std::vector<std::string>{"https://example.org/doc"});
    // The file exists, so if the page stays as it was, the reason is the folder limit and not a
    // failed read.
    frame->HelpBrowser->OnLinkClicked("../outside.html");
    EXPECT_NE(frame->HelpBrowser->toPlainText().toStdString().find("Welcome"), std::string::npos);
    // A relative name is resolved against the help folder and replaces the page in the same
    // browser.
    frame->HelpBrowser->OnLinkClicked("two.html");
    EXPECT_EQ(frame->HelpBrowser->toPlainText().toStdString(), "Second page");
    // Neither of the local links was passed on to the desktop.
    EXPECT_EQ(opener.Opened.size(), 1u);
}

TEST_F(TextEditFraTest, AMissingHelpFileSaysSo) {
    // Called directly, without a visit of the help page.
    frame->ShowHelp("/nonexistent/help/index.html");
    // A failed read counts as loaded too: the page then shows the message in place of the help
    // text.
    EXPECT_TRUE(frame->HelpLoaded());
    EXPECT_NE(frame->HelpBrowser->toPlainText().toStdString().find("could not be read"), std::string::npos);
}

} // namespace
} // namespace vorn
