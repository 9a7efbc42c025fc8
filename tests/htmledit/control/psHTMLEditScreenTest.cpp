// What the editor widget shows after a user's actions is what a whole repaint shows: two editors
// take the same actions through Qt's events, the second is then painted whole, and the first
// one's screen as shown (its window's backing store, not painted anew) must equal the second's to
// the pixel. Shape pages run a fixed script each; newsletters run seeded random actions.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStyleHints>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "htmledit/control/psHTMLEdit.h"
#include "htmledit/nodes/psBodyNode.h"
#include "htmledit/nodes/psImageNode.h"
#include "tests/htmledit/control/EditorSupport.h"
#include "tests/htmledit/control/WidgetSupport.h"
#include "tests/support/QtWidgets.h"
#include "tests/support/ScratchFolder.h"

namespace vorn {
namespace {

constexpr int Width = 800, Height = 600;

using test::Screen;
using test::Settle;

// Gives the editor a client area of width x height.
void SizeClient(TpsHTMLEdit& e, int width, int height) {
    e.resize(width + e.verticalScrollBar()->sizeHint().width(), height);
    Settle();
}

// ---- actions, as a user's input reaches the widget

void MouseEvent(TpsHTMLEdit& e, QEvent::Type type, const QPoint& at, Qt::MouseButton button,
                Qt::MouseButtons buttons) {
    QWidget* v = e.viewport();
    QMouseEvent event(type, QPointF(at), v->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(v, &event);
}

// The pointer moves to the client point and the left button is clicked there.
void ClickAt(TpsHTMLEdit& e, const QPoint& at) {
    MouseEvent(e, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    MouseEvent(e, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    MouseEvent(e, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

void Wheel(TpsHTMLEdit& e, int angle) {
    const QPointF at(Width / 2, Height / 2);
    QWheelEvent w(at, e.viewport()->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(e.viewport(), &w);
}

struct TAction {
    std::string Name;
    std::function<void(TpsHTMLEdit&)> Do;
};

TAction Click(int x, int y) {
    return {"click at " + std::to_string(x) + "," + std::to_string(y),
            [=](TpsHTMLEdit& e) { ClickAt(e, QPoint(x, y)); }};
}

TAction Key(Qt::Key key, const std::string& name, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    return {name, [=](TpsHTMLEdit& e) { QTest::keyClick(&e, key, mods); }};
}

TAction Type(const std::string& text) {
    return {"type \"" + text + "\"",
            [=](TpsHTMLEdit& e) { QTest::keyClicks(&e, QString::fromStdString(text)); }};
}

TAction Undo() {
    return Key(Qt::Key_Z, "undo", Qt::ControlModifier);
}

TAction WheelBy(int angle) {
    return {"wheel " + std::to_string(angle), [=](TpsHTMLEdit& e) { Wheel(e, angle); }};
}

TAction ResizeTo(int width, int height) {
    return {"resize to " + std::to_string(width) + "x" + std::to_string(height),
            [=](TpsHTMLEdit& e) { SizeClient(e, width, height); }};
}

TpsImageNode* FirstImage(TpsWindow& w) {
    if (auto* image = dynamic_cast<TpsImageNode*>(&w)) return image;
    for (int i = 0; i < w.ChildCount(); ++i)
        if (TpsImageNode* found = FirstImage(*w.Child(i))) return found;
    return nullptr;
}

// A click at the first image's content box, dx and dy in from its left or right edge and its top
// or bottom edge (negative: from the right or bottom).
TAction ClickImage(int dx, int dy, const std::string& where) {
    return {"click at the image's " + where, [=](TpsHTMLEdit& e) {
                TpsImageNode* image = e.Root() ? FirstImage(*e.Root()) : nullptr;
                ASSERT_NE(image, nullptr);
                const TpsRect c = image->AbsoluteContentBox();
                const int x = dx >= 0 ? c.Left + dx : c.Right + dx + 1;
                const int y = dy >= 0 ? c.Top + dy : c.Bottom + dy + 1;
                ClickAt(e, QPoint(x, y - e.ScrollPosition()));
            }};
}

// The first image's resize handle pressed and held, the pointer pulled by dx, dy and brought back
// (not moved when both are 0), then let go. The screen shows each step while the button is held.
TAction HandleLetGo(int dx, int dy) {
    const std::string pull =
        dx != 0 || dy != 0 ? " pulled by " + std::to_string(dx) + "," + std::to_string(dy) + " and back,"
                           : "";
    return {"the image's handle pressed," + pull + " let go", [=](TpsHTMLEdit& e) {
                TpsImageNode* image = e.Root() ? FirstImage(*e.Root()) : nullptr;
                ASSERT_NE(image, nullptr);
                const TpsRect h = image->HandleRect();
                const QPoint at((h.Left + h.Right) / 2, (h.Top + h.Bottom) / 2 - e.ScrollPosition());
                MouseEvent(e, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
                Settle();
                if (dx != 0 || dy != 0) {
                    MouseEvent(e, QEvent::MouseMove, at + QPoint(dx, dy), Qt::NoButton, Qt::LeftButton);
                    Settle();
                    MouseEvent(e, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
                    Settle();
                }
                MouseEvent(e, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
            }};
}

// ---- the two editors

class HTMLEditScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureQtWidgets();
        FlashTime = QGuiApplication::styleHints()->cursorFlashTime();
        QGuiApplication::styleHints()->setCursorFlashTime(0);
        QImage red(30, 30, QImage::Format_RGB32);
        red.fill(QColor(220, 30, 30));
        ASSERT_TRUE(red.save(QString::fromStdString(Folder.File("red.png")), "PNG"));
        QImage logo(120, 40, QImage::Format_RGB32);
        logo.fill(QColor(31, 111, 139));
        for (int y = 8; y < 32; ++y)
            for (int x = 8; x < 112; x += 2)
                logo.setPixel(x, y, qRgb(250, 240, 200));
        ASSERT_TRUE(logo.save(QString::fromStdString(Folder.File("logo.png")), "PNG"));
    }
    void TearDown() override { QGuiApplication::styleHints()->setCursorFlashTime(FlashTime); }

    // The page with its pictures' names turned into the scratch folder's files.
    std::string WithPictures(std::string html) const {
        for (const char* name : {"red.png", "logo.png"}) {
            const std::string quoted = std::string("\"") + name + "\"";
            for (size_t at = html.find(quoted); at != std::string::npos; at = html.find(quoted, at + 1))
                html.replace(at, quoted.size(), "\"" + Folder.File(name) + "\"");
        }
        return html;
    }

    static std::unique_ptr<TpsHTMLEdit> Open(const std::string& html) {
        auto e = std::make_unique<TpsHTMLEdit>();
        // No background walk: the repaint at its end would come at its own time in either editor.
        e->SmartTagsOptions().Enabled = false;
        e->SetBorder(false);
        SizeClient(*e, Width, Height);
        e->show();
        Settle();
        if (!e->IsLoaded()) e->Loaded();
        e->LoadFromString(html, true, true);
        Settle();
        return e;
    }

    // Runs the actions on both editors; after each one the first one's screen must be the
    // second's painted whole. Stops at the first difference, which it reports.
    void Run(const std::string& html, const std::vector<TAction>& actions) {
        const std::string page = WithPictures(html);
        std::unique_ptr<TpsHTMLEdit> whole = Open(page), shown = Open(page);
        ASSERT_FALSE(shown->LoadFailed()) << shown->LoadErrorMessage();
        // The first editor has the focus, as the user's: its caret is shown.
        shown->activateWindow();
        shown->setFocus();
        Settle();
        for (size_t i = 0; i < actions.size(); ++i) {
            for (TpsHTMLEdit* e : {shown.get(), whole.get()}) {
                actions[i].Do(*e);
                Settle();
            }
            whole->RepaintAll();
            Settle();
            const std::string difference = test::PixelsNotAlike(Screen(*shown), Screen(*whole));
            if (!difference.empty()) {
                ADD_FAILURE() << "after action " << i + 1 << " of " << actions.size() << " ("
                              << actions[i].Name << "): " << difference;
                return;
            }
        }
    }

    test::TScratchFolder Folder;
    int FlashTime = 0;
};

// ---- pages of the shapes that went wrong, with their scripts

struct TShape {
    const char* Name;
    std::string Html;
    std::vector<TAction> Script;
};

std::string Repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

std::string Paragraphs(int count) {
    std::string html;
    for (int i = 0; i < count; ++i)
        html += "<p>Filler paragraph " + std::to_string(i) + "</p>";
    return html;
}

std::string ListsInABorderedCell() {
    return "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\"><tr><td "
           "style=\"border-left: "
           "6px solid #1f6f8b; border-right: 6px solid #1f6f8b; padding: 4px 2px\"><p>Before the "
           "lists</p><ul "
           "style=\"margin-left: 0px\"><li>First point</li><li>Second point</li></ul><ol "
           "style=\"margin-left: "
           "16px\"><li>One</li><li>Two</li></ol><p>After the lists</p></td></tr></table>";
}

std::string DottedGuideLines() {
    return "<table width=\"100%\"><tr><td><table width=\"100%\"><tr><td><table width=\"100%\"><tr><td>"
           "<p>Innermost words</p><p>More words</p></td></tr></table><p>Middle</p></td></tr></table>"
           "<p>Outer</p></td></tr></table><p>Below</p>";
}

std::string OnePixelLine() {
    return "<div style=\"font-size:1px; line-height:1px; color:#eef1f4\">&nbsp;</div>"
           "<table width=\"100%\" bgcolor=\"#eef1f4\"><tr><td><p>The first words of the letter</p>"
           "<p>A second paragraph</p></td></tr></table>";
}

// A cell whose colour is "inherit" after a link of its own colour in a nested table of a
// transparent colour; the tables and cells without borders (dotted guide lines) or with the border.
std::string ColouredCellAfterALink(const std::string& border) {
    return "<table width=\"100%\" style=\"" + border + "\"><tr><td style=\"color: inherit; " + border +
           "\"><table style=\"color: transparent; " + border + "\" width=\"100%\"><tr><td style=\"" + border +
           "\"><a href=\"\" style=\"color:#ffffff\">Do Something "
           "Sweet</a></td></tr></table></td></tr></table>";
}

// A cut of a transactional template, its tags mended on load: padded cells nested in cells, the
// tables in them reaching past their cells' right guide lines, which end one below the other near
// the page's end. The paddings as the template has them (16px, 35px) or others.
std::string NestedPaddedCells(const std::string& inner, const std::string& outer) {
    std::string html = R"(<td class="content-cell" style="font-size: 16px; padding: 35px;">
<tr>
<td style="font-size: 16px; background-color: #F4F4F7; padding: 16px;" bgcolor="#F4F4F7">
<p style="font-size: 16px; line-height: 1.625; color: #51545E; margin: .4em 0 1.1875em;">You've started a {{trial_length}} day trial. You can upgrade to a paying account or cancel any time.</p>
<table width="100%" cellpadding="0" cellspacing="0" style="margin: 0 0 21px;">
<td style="font-size: 16px; background-color: #F4F4F7; padding: 16px;" bgcolor="#F4F4F7">
<table width="100%" cellpadding="0" cellspacing="0">
<strong>Trial End Date:</strong> {{trial_end_date}}
<p style="font-size: 16px; line-height: 1.625; color: #51545E; margin: .4em 0 1.1875em;">If you have any questions, feel free to <a href="mailto:{{support_email}}" style="color: #3869D4;">email our customer success team</a>. (We're lightning quick at replying.) We also offer <a href="{{live_chat_url}}" style="color: #3869D4;">live chat</a> during business hours.</p>
<br />[Sender Name] and the [Product Name] team</p>
<p style="font-size: 16px; line-height: 1.625; color: #51545E; margin: .4em 0 1.1875em;"><strong>P.S.</strong> Need immediate help getting started? Check out our <a href="{{help_url}}" style="color: #3869D4;">help documentation</a>. Or, just reply to this email, the [Product Name] support team is always ready to help!</p>
<table style="margin-top: 25px; padding-top: 25px; border-top-width: 1px; border-top-color: #EAEAEC; border-top-style: solid;">
<td class="content-cell" align="center" style="font-size: 16px; padding: 35px;">
<br />1234 Street Rd.
)";
    for (const auto& [from, to] : {std::pair{"padding: 16px", inner}, std::pair{"padding: 35px", outer}})
        for (size_t at = html.find(from); at != std::string::npos; at = html.find(from, at + 1))
            html.replace(at, std::string(from).size(), "padding: " + to);
    return html;
}

std::vector<TAction> LineBelowTheNestedTable() {
    return {Click(400, 500),
            Key(Qt::Key_Down, "Down"),
            Type("hello world"),
            Key(Qt::Key_Up, "Up"),
            Key(Qt::Key_Down, "Down"),
            Key(Qt::Key_End, "End"),
            Key(Qt::Key_Return, "Enter"),
            Type("more"),
            Key(Qt::Key_Backspace, "Backspace"),
            Undo(),
            Click(60, 20),
            Type("x")};
}

std::vector<TShape> Shapes() {
    return {
        {"ColouredCellAfterALink", ColouredCellAfterALink(""), LineBelowTheNestedTable()},
        {"ColouredCellAfterALinkInBorderedTables", ColouredCellAfterALink("border: 1px solid #999999"),
         LineBelowTheNestedTable()},
        {"ImageClickedAtItsCorner",
         "<p>Some text before <img src=\"red.png\" width=\"30\" height=\"30\"> and after</p><p>Second</p>",
         {ClickImage(-5, -5, "lower right corner"), Click(300, 200), ClickImage(15, 15, "middle"),
          ClickImage(-5, -5, "lower right corner"), Key(Qt::Key_Right, "Right"),
          ClickImage(-5, -5, "lower right corner"), WheelBy(-120), Click(40, 30), Type("ab")}},
        // The preview shown while the handle is held goes with the release, in a scrolled view too.
        {"ImageHandleLetGo",
         Paragraphs(8) + "<p>Before <img src=\"logo.png\" width=\"120\" height=\"40\"> after</p>" +
             Paragraphs(30),
         {ClickImage(15, 15, "middle"), HandleLetGo(0, 0), HandleLetGo(30, 30), WheelBy(-120),
          HandleLetGo(0, 0), HandleLetGo(30, 30)}},
        // One italic word broken at the page's edge: a line's last glyph, an f, reaches past its box.
        {"ItalicOverhangAtTheLinesEnd",
         "<p style=\"font-size:40px\"><i>" + Repeated("fo", 45) + "</i></p><p>Below</p>",
         {Click(12, 30), Key(Qt::Key_Delete, "Delete")}},
        {"ListsInABorderedCell",
         ListsInABorderedCell(),
         {Click(200, 22), Key(Qt::Key_End, "End"), Key(Qt::Key_Return, "Enter"), Type("new line"),
          Click(100, 80), Type("typed"), Key(Qt::Key_Up, "Up"), Key(Qt::Key_Home, "Home"),
          Key(Qt::Key_Backspace, "Backspace"), Key(Qt::Key_Home, "Home"), Key(Qt::Key_Backspace, "Backspace"),
          Undo(), Key(Qt::Key_Down, "Down"), Key(Qt::Key_Return, "Enter"), Key(Qt::Key_Up, "Up")}},
        {"DottedGuideLinesOfNestedCells",
         DottedGuideLines(),
         {Click(200, 30), Key(Qt::Key_End, "End"), Key(Qt::Key_Return, "Enter"), Type("added"),
          Key(Qt::Key_Return, "Enter"), Key(Qt::Key_Backspace, "Backspace"),
          Key(Qt::Key_Backspace, "Backspace"), Undo(), Key(Qt::Key_Up, "Up"), Key(Qt::Key_Up, "Up"),
          Key(Qt::Key_Down, "Down")}},
        // The view a little shorter than the page: a line made or taken away moves the picture.
        {"NestedPaddedCells",
         NestedPaddedCells("16px", "35px"),
         {ResizeTo(Width, Height - 20), Click(370, 130), Key(Qt::Key_Up, "Up"), Key(Qt::Key_Down, "Down"),
          Key(Qt::Key_Down, "Down"), Key(Qt::Key_Return, "Enter"), Undo()}},
        // A cell laid out again in its old box, which reaches into the guide line of a cell around it.
        {"NestedCellsOfSmallerPaddings",
         NestedPaddedCells("8px", "20px"),
         {ResizeTo(Width, Height - 20), Click(390, 90), Key(Qt::Key_Return, "Enter"),
          Key(Qt::Key_Backspace, "Backspace")}},
        {"OnePixelLine",
         OnePixelLine(),
         {Click(200, 30), Key(Qt::Key_Home, "Home"), Key(Qt::Key_Return, "Enter"), Key(Qt::Key_Up, "Up"),
          Key(Qt::Key_Up, "Up"), Key(Qt::Key_Down, "Down"), Key(Qt::Key_Backspace, "Backspace"), Undo(),
          ResizeTo(780, 580), Key(Qt::Key_Down, "Down")}},
    };
}

void PrintTo(const TShape& shape, std::ostream* out) {
    *out << shape.Name;
}

class HTMLEditScreenShapeTest : public HTMLEditScreenTest, public ::testing::WithParamInterface<TShape> {};

TEST_P(HTMLEditScreenShapeTest, EveryActionShowsWhatAWholeRepaintShows) {
    Run(GetParam().Html, GetParam().Script);
}

INSTANTIATE_TEST_SUITE_P(Pages, HTMLEditScreenShapeTest, ::testing::ValuesIn(Shapes()),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- newsletters of our own, with random actions

struct TNewsletter {
    const char* Name;
    std::string Html;
    unsigned Seed;
};

// A wrapper table on a coloured page, a hidden preheader and a one-pixel spacer row, a coloured
// header cell with a logo and white links, text cells, a bordered cell with lists, a button cell,
// a footer in small grey type.
std::string HarbourLetter() {
    return "<div style=\"display:none; max-height:0; overflow:hidden\">New arrivals and a reading night</div>"
           "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" bgcolor=\"#eef1f4\"><tr>"
           "<td align=\"center\" style=\"padding:16px 10px\">"
           "<table width=\"600\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
           "style=\"background-color:#ffffff\">"
           "<tr><td style=\"font-size:1px; line-height:1px\" height=\"1\">&nbsp;</td></tr>"
           "<tr><td bgcolor=\"#1f6f8b\" style=\"padding:12px 20px; color:#ffffff\"><img src=\"logo.png\" "
           "width=\"120\" height=\"40\"> <a href=\"https://example.net/view\" style=\"color:#ffffff\">View "
           "online</a></td></tr>"
           "<tr><td style=\"padding:20px; color:#2b2f33\"><h1>Autumn at the harbour</h1>"
           "<p>Dear reader, the nights are longer and the shelves are full: come in and browse.</p>"
           "<table width=\"100%\" cellpadding=\"6\" cellspacing=\"0\" style=\"border-left:4px solid "
           "#1f6f8b\">"
           "<tr><td><p>This month:</p><ul><li>Maps of the coast</li><li>A reading night on Friday</li></ul>"
           "<ol><li>Choose a book</li><li>Bring a friend</li></ol></td></tr></table>"
           "<p>Yours, <a href=\"https://example.net/team\">the bookshop team</a></p></td></tr>"
           "<tr><td align=\"center\" style=\"padding:8px 20px 20px 20px\"><table cellpadding=\"0\" "
           "cellspacing=\"0\" border=\"0\"><tr><td bgcolor=\"#c0392b\" style=\"padding:10px 22px\"><a "
           "href=\"https://example.net/shop\" style=\"color:#ffffff; text-decoration:none\">Shop the new "
           "arrivals</a></td></tr></table></td></tr>"
           "<tr><td style=\"padding:10px 20px; font-size:11px; color:#8a8f96\">You receive this letter as a "
           "customer. <a href=\"https://example.net/unsubscribe\" style=\"color:#8a8f96\">Unsubscribe</a>"
           "</td></tr></table></td></tr></table>";
}

// Two columns nested three deep: an image beside text, a coloured side column with links, a
// table with a border, a floating picture.
std::string DigestLetter() {
    return "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\"><tr><td>"
           "<table width=\"640\" cellpadding=\"8\" cellspacing=\"0\" align=\"center\"><tr>"
           "<td width=\"420\" valign=\"top\"><h2>The week in brief</h2>"
           "<table width=\"100%\" cellpadding=\"4\" cellspacing=\"0\"><tr><td width=\"40\"><img "
           "src=\"red.png\" "
           "width=\"30\" height=\"30\"></td><td><p>The council met on Tuesday and agreed the new "
           "timetable.</p></td></tr></table>"
           "<p><img src=\"logo.png\" width=\"120\" height=\"40\" style=\"float:right\">A longer story that "
           "runs beside a floating picture and on below it, with a <a href=\"https://example.net/more\">link "
           "to read more</a> and some more words to fill a few lines of the column.</p>"
           "<table border=\"1\" cellpadding=\"4\" cellspacing=\"0\"><tr><td>Mon</td><td>Open</td></tr>"
           "<tr><td>Tue</td><td>Closed</td></tr></table></td>"
           "<td width=\"200\" valign=\"top\" bgcolor=\"#fdf2e9\" style=\"color:#7a4a1a\"><p><b>Dates</b></p>"
           "<ul><li>3 May: market</li><li>9 May: concert</li></ul><p><a href=\"https://example.net/cal\" "
           "style=\"color:#c0392b\">The whole calendar</a></p></td></tr></table></td></tr></table>";
}

// A simple letter without tables: headings, paragraphs, lists, an inline picture.
std::string PlainLetter() {
    return "<h1>Club news</h1><p>Hello members,</p><p>Here is what happens next month. Please <a "
           "href=\"https://example.net/reply\">reply</a> by Friday.</p><ul><li>Training on Monday</li>"
           "<li>Match on Saturday <img src=\"red.png\" width=\"30\" height=\"30\"></li></ul>"
           "<p style=\"color:#1f6f8b; background-color:#eef1f4\">A coloured paragraph with a note.</p>"
           "<ol><li>Pay the fee</li><li>Bring the kit</li></ol><p>See you there.</p>";
}

// Random actions of a user: clicks anywhere in the view, the cursor keys, the wheel, typing,
// Enter, Backspace, Delete, undo and a resize, drawn from the seed.
std::vector<TAction> RandomActions(unsigned seed, int count) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char* words[] = {"news", "hello world", "a", "Friday 9 May"};
    std::vector<TAction> actions;
    bool resized = false;
    for (int i = 0; i < count; ++i) {
        switch (pick(14)) {
        case 0:
        case 1:
        case 2:
            actions.push_back(Click(pick(Width), pick(Height)));
            break;
        case 3:
            actions.push_back(Key(Qt::Key_Up, "Up"));
            break;
        case 4:
            actions.push_back(Key(Qt::Key_Down, "Down"));
            break;
        case 5:
            actions.push_back(pick(2) ? Key(Qt::Key_Left, "Left") : Key(Qt::Key_Right, "Right"));
            break;
        case 6:
            actions.push_back(pick(2) ? Key(Qt::Key_Home, "Home") : Key(Qt::Key_End, "End"));
            break;
        case 7:
            actions.push_back(WheelBy(pick(2) ? 120 : -120));
            break;
        case 8:
            actions.push_back(Type(words[pick(4)]));
            break;
        case 9:
            actions.push_back(Key(Qt::Key_Return, "Enter"));
            break;
        case 10:
            actions.push_back(Key(Qt::Key_Backspace, "Backspace"));
            break;
        case 11:
            actions.push_back(Key(Qt::Key_Delete, "Delete"));
            break;
        case 12:
            actions.push_back(Undo());
            break;
        default:
            actions.push_back(resized ? ResizeTo(Width, Height)
                                      : ResizeTo(Width - 40 - pick(60), Height - pick(80)));
            resized = !resized;
            break;
        }
    }
    return actions;
}

std::vector<TNewsletter> Newsletters() {
    std::vector<TNewsletter> out;
    for (unsigned seed : {11u, 29u}) {
        out.push_back({"Harbour", HarbourLetter(), seed});
        out.push_back({"Digest", DigestLetter(), seed});
        out.push_back({"Plain", PlainLetter(), seed});
    }
    return out;
}

void PrintTo(const TNewsletter& letter, std::ostream* out) {
    *out << letter.Name << " seed " << letter.Seed;
}

class HTMLEditScreenNewsletterTest : public HTMLEditScreenTest,
                                     public ::testing::WithParamInterface<TNewsletter> {};

TEST_P(HTMLEditScreenNewsletterTest, RandomActionsShowWhatAWholeRepaintShows) {
    Run(GetParam().Html, RandomActions(GetParam().Seed, 40));
}

INSTANTIATE_TEST_SUITE_P(Letters, HTMLEditScreenNewsletterTest, ::testing::ValuesIn(Newsletters()),
                         [](const auto& info) {
                             return std::string(info.param.Name) + "Seed" + std::to_string(info.param.Seed);
                         });

// ---- what the editor draws over the page while the button is held

// A dragged image, the preview of an image being resized and the bar of a column being resized are
// drawn over the page outside any repaint: the screen shows each step of them as the picture holds
// it, and the preview stands over the image, the view scrolled or not.
TEST_F(HTMLEditScreenTest, WhatIsDrawnOverThePageReachesTheScreen) {
    const std::string filler = Paragraphs(30);
    const std::string page =
        "<p>Some text before <img src=\"red.png\" width=\"30\" height=\"30\"> and after</p>"
        "<table cellspacing=\"12\"><tr><td>Left cell</td><td>Right cell</td></tr></table>"
        "<p>Below the table</p>";
    for (const bool scrolled : {false, true}) {
        SCOPED_TRACE(scrolled ? "scrolled" : "at the top");
        std::unique_ptr<TpsHTMLEdit> e = Open(WithPictures((scrolled ? filler : "") + page + filler));
        TpsImageNode* image = FirstImage(*e->Root());
        ASSERT_NE(image, nullptr);
        if (scrolled) e->ScrollTo(image->AbsoluteTop() - 200);
        Settle();
        auto client = [&](int x, int y) { return QPoint(x, y - e->ScrollPosition()); };
        auto shown = [&](const char* step) {
            Settle();
            const std::string difference = test::PixelsNotAlike(Screen(*e), e->BackingImage());
            EXPECT_EQ(difference, "") << step;
        };
        // The image selected, then dragged in steps.
        const TpsRect c = image->AbsoluteContentBox();
        const QPoint middle = client((c.Left + c.Right) / 2, (c.Top + c.Bottom) / 2);
        MouseEvent(*e, QEvent::MouseButtonPress, middle, Qt::LeftButton, Qt::LeftButton);
        MouseEvent(*e, QEvent::MouseButtonRelease, middle, Qt::LeftButton, Qt::NoButton);
        shown("selected");
        MouseEvent(*e, QEvent::MouseButtonPress, middle, Qt::LeftButton, Qt::LeftButton);
        for (int step = 1; step <= 4; ++step) {
            MouseEvent(*e, QEvent::MouseMove, middle + QPoint(25 * step, 12 * step), Qt::NoButton,
                       Qt::LeftButton);
            shown("dragged");
        }
        MouseEvent(*e, QEvent::MouseButtonRelease, middle, Qt::LeftButton, Qt::NoButton);
        shown("dropped where it was");
        // Its handle pulled: the preview over the image and beyond.
        image = FirstImage(*e->Root());
        ASSERT_NE(image, nullptr);
        if (!image->IsSelected()) {
            const TpsRect again = image->AbsoluteContentBox();
            const QPoint at = client((again.Left + again.Right) / 2, (again.Top + again.Bottom) / 2);
            MouseEvent(*e, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
            MouseEvent(*e, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        }
        const QImage before = e->BackingImage().copy();
        const TpsRect h = image->HandleRect(), box = image->AbsoluteContentBox();
        const QPoint handle = client((h.Left + h.Right) / 2, (h.Top + h.Bottom) / 2);
        MouseEvent(*e, QEvent::MouseButtonPress, handle, Qt::LeftButton, Qt::LeftButton);
        MouseEvent(*e, QEvent::MouseMove, handle + QPoint(30, 30), Qt::NoButton, Qt::LeftButton);
        shown("resized");
        const QPoint inside = client(box.Right + 10, box.Bottom + 10);
        EXPECT_NE(e->BackingImage().pixel(inside), before.pixel(inside))
            << "the preview stands where the image grows";
        MouseEvent(*e, QEvent::MouseButtonRelease, handle + QPoint(30, 30), Qt::LeftButton, Qt::NoButton);
        shown("resize ended");
        // A column edge pulled: the bar follows.
        TpsDivNode *left = test::BlockOf(*e, tcTd, 0), *right = test::BlockOf(*e, tcTd, 1);
        ASSERT_TRUE(left && right);
        const QPoint edge =
            client((left->AbsoluteRight() + right->AbsoluteLeft()) / 2, left->AbsoluteTop() + 3);
        MouseEvent(*e, QEvent::MouseButtonPress, edge, Qt::LeftButton, Qt::LeftButton);
        for (int step = 1; step <= 3; ++step) {
            MouseEvent(*e, QEvent::MouseMove, edge + QPoint(15 * step, 0), Qt::NoButton, Qt::LeftButton);
            shown("column edge moved");
        }
        MouseEvent(*e, QEvent::MouseButtonRelease, edge + QPoint(45, 0), Qt::LeftButton, Qt::NoButton);
        shown("column resized");
    }
}

} // namespace
} // namespace vorn
