// Undo and redo of the editor control by whole-document snapshots, as a table of sequences; and,
// through the widget's own key and mouse events, the range that Undo and Redo bring back selected
// is the selection: shown, left by a click, a key or a drag, and the only range a command acts on.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QStyleHints>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "tests/htmledit/CheckFailures.h"
#include "tests/htmledit/control/EditorSupport.h"
#include "tests/htmledit/control/WidgetSupport.h"

namespace vorn {
namespace {

// Drives the editor in two ways and compares the page it saves. The first tests call keys and
// commands on a test::TEditor directly and check the flat page after each sequence. The later ones
// build lists of TStep, small functions that send Qt key and mouse events to a TEditorWidget when
// they are run. The comparison test plays such lists on two widgets, of which only one has been
// through an extra edit and Undo, and expects them to stay alike. No editor is shared between
// cases, so no undo history carries over.
int Paragraphs(const std::string& html) {
    int n = 0;
    for (size_t at = html.find("<p>"); at != std::string::npos; at = html.find("<p>", at + 1))
        ++n;
    return n;
}

TEST(HTMLEditUndoTest, Sequences) {
    // Do may also check states on the way; Expected is the flat page once Do has returned. Each
    // case starts from one paragraph "ab" with the cursor before the "a".
    struct TCase {
        const char* Name;
        std::function<void(test::TEditor&)> Do;
        const char* Expected;
    };
    // Enter is a change with its own snapshot; typing adds none of its own.
    const TCase cases[] = {
        {"change, Undo, Undo: the second does nothing",
         [](test::TEditor& e) {
             e.Key(pkReturn);
             e->Undo();
             EXPECT_FALSE(e->CanUndo());
             e->Undo();
         },
         "<p>ab</p>"},
        {"Undo right after a load does nothing",
         [](test::TEditor& e) {
             EXPECT_FALSE(e->CanUndo());
             e->Undo();
         },
         "<p>ab</p>"},
        {"change, Undo, Redo, Redo: the second Redo does nothing",
         [](test::TEditor& e) {
             // Typing gives "xab" and Enter splits it after the "x". Undo and Redo cross that
             // split, and the second Redo finds nothing ahead.
             e.Type("x");
             e.Key(pkReturn);
             e->Undo();
             e->Redo();
             EXPECT_FALSE(e->CanRedo());
             e->Redo();
         },
         "<p>x</p><p>ab</p>"},
        {"C1, Undo, C2: no Redo",
         [](test::TEditor& e) {
             e.Key(pkReturn);
             e->Undo();
             // The Undo put the cursor back before "ab", so Delete takes the "a". This new change
             // drops the step that Redo could have taken.
             e.Key(pkDelete);
             EXPECT_FALSE(e->CanRedo());
             e->Redo();
         },
         "<p>b</p>"},
        {"typing three characters, Undo removes all three",
         [](test::TEditor& e) {
             // Three keys make one step: Undo goes straight back to the loaded "ab", not to "xy".
             e.Type("xyz");
             e->Undo();
         },
         "<p>ab</p>"},
        {"typing after Undo is undone on its own",
         [](test::TEditor& e) {
             // Two Enters make three paragraphs and the Undo leaves two, with the cursor before
             // "ab". The typed "x" must then go by itself: an Undo that also took back the first
             // Enter would give "ab" alone.
             e.Key(pkReturn);
             e.Key(pkReturn);
             e->Undo();
             e.Type("x");
             e->Undo();
             EXPECT_EQ(e.Flat(), "<p>&nbsp;</p><p>ab</p>");
             e->Redo();
         },
         "<p>&nbsp;</p><p>xab</p>"},
        {"typing after Undo survives Redo and Undo again",
         [](test::TEditor& e) {
             // Typing has no snapshot of its own, so the "x" lasts only if Undo keeps the present
             // page for Redo. The second round checks that it is not lost once it has been
             // restored.
             e.Key(pkReturn);
             e.Key(pkReturn);
             e->Undo();
             e.Type("x");
             e->Undo();
             e->Redo();
             e->Undo();
             e->Redo();
         },
         "<p>&nbsp;</p><p>xab</p>"},
        {"read-only: Undo and Redo change nothing, the questions still answer",
         [](test::TEditor& e) {
             // Two Enters and one Undo leave a step in both directions, so both questions have a
             // true answer to give. The page must then stay at two paragraphs through the commands
             // and through Ctrl+Z.
             e.Key(pkReturn);
             e.Key(pkReturn);
             e->Undo();
             e->SetReadOnly(true);
             EXPECT_TRUE(e->CanUndo());
             EXPECT_TRUE(e->CanRedo());
             e->Undo();
             e->Redo();
             e.Key('Z', false, true);
         },
         "<p>&nbsp;</p><p>ab</p>"},
        {"Ctrl+Z and Ctrl+Y",
         [](test::TEditor& e) {
             // Key takes Shift, Ctrl and Alt in that order after the key. The page goes from two
             // paragraphs to one, to two and back to one.
             e.Key(pkReturn);
             e.Key('Z', false, true);
             e.Key('Y', false, true);
             e.Key(pkBackspace, false, false, true); // Alt+Backspace undoes too
         },
         "<p>ab</p>"},
        {"CutToClipboard leaves two steps back to the text before the cut",
         [](test::TEditor& e) {
             // Shift+Right selects the "a" for the cut. The first Undo already brings the text
             // back; the second step exists too, but shows the same text.
             e.Key(pkRight, true);
             e->CutToClipboard();
             EXPECT_EQ(e.Flat(), "<p>b</p>");
             e->Undo();
             EXPECT_EQ(e.Flat(), "<p>ab</p>");
             e->Undo();
         },
         "<p>ab</p>"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TEditor e;
        e.Load("<p>ab</p>");
        c.Do(e);
        EXPECT_EQ(e.Flat(), c.Expected);
    }
}

TEST(HTMLEditUndoTest, FiftyOneChangesUndoFortyNineTimes) {
    test::TEditor e;
    e.Load("<p>ab</p>");
    // Every Enter adds one paragraph, so the one loaded becomes 1 + 51 = 52.
    for (int i = 0; i < 51; ++i)
        e.Key(pkReturn);
    EXPECT_EQ(Paragraphs(e.Html()), 52);
    int undone = 0;
    // The bound of 100 ends the loop if CanUndo never turns false, so that a broken history fails
    // the test instead of hanging it.
    while (e->CanUndo() && undone < 100) {
        e->Undo();
        ++undone;
    }
    // The history is limited: the two oldest states are out of reach, and 52 - 49 leaves 3
    // paragraphs, not 1.
    EXPECT_EQ(undone, 49);
    // Back to the state before the third change.
    EXPECT_EQ(Paragraphs(e.Html()), 3);
    e->Redo();
    EXPECT_EQ(Paragraphs(e.Html()), 4);
}

// ---- through the widget

using TStep = std::function<void(test::TEditorWidget&)>;

// The builders capture by value because a step runs long after the builder's arguments are gone.
TStep Press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    return [=](test::TEditorWidget& w) { QTest::keyClick(w.Widget, key, mods); };
}
TStep Ctrl(Qt::Key key) {
    return Press(key, Qt::ControlModifier);
}
TStep Shift(Qt::Key key) {
    return Press(key, Qt::ShiftModifier);
}
TStep Typed(const std::string& text) {
    return [=](test::TEditorWidget& w) { QTest::keyClicks(w.Widget, QString::fromStdString(text)); };
}
// The spot becomes a point only when the step runs, so it follows the layout of the widget it is
// given at that moment.
TStep ClickAt(const test::TSpot& spot) {
    return [=](test::TEditorWidget& w) { w.Click(w.At(spot)); };
}
TStep DragOver(const test::TSpot& from, const test::TSpot& to) {
    return [=](test::TEditorWidget& w) { w.Drag(w.At(from), w.At(to)); };
}
TStep Call(const std::function<void(TpsHTMLEdit&)>& command) {
    return [=](test::TEditorWidget& w) { command(*w.Widget); };
}

// The left list is taken by value, so shared lists such as firstLine stay as they are. A braced
// list cannot be an operand, which is why the cases spell out std::vector<TStep>.
std::vector<TStep> operator+(std::vector<TStep> a, const std::vector<TStep>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Flat is compared with this very text, so it must stay in the form the editor saves. "eta" also
// ends "beta" and "zeta", so the cases name the third line by "eta theta".
const std::string ThreeLines = "<p>alpha beta gamma</p><p>delta epsilon zeta</p><p>eta theta iota</p>";

// The caret does not blink, so that it stands still on both screens compared.
class HTMLEditUndoWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureQtWidgets();
        // The flash time belongs to the whole application; without TearDown putting it back, later
        // tests would run with a still caret.
        FlashTime = QGuiApplication::styleHints()->cursorFlashTime();
        QGuiApplication::styleHints()->setCursorFlashTime(0);
    }
    void TearDown() override { QGuiApplication::styleHints()->setCursorFlashTime(FlashTime); }
    int FlashTime = 0;
};

// Each case runs twice: once with an edit over a selection and its Undo (or an Undo and a Redo)
// put in before the next selection, once without. The next selection and the command on it must
// then show the same screen at every step and save the same page.
TEST_F(HTMLEditUndoWidgetTest, AnUndoneSelectionTakesNoPartInTheNextCommand) {
    const std::vector<TStep> firstLine = {Ctrl(Qt::Key_Home), Shift(Qt::Key_End)};
    // Leaves the page as loaded, but with the first line selected again and a Redo waiting.
    const std::vector<TStep> boldUndone = firstLine + std::vector<TStep>{Ctrl(Qt::Key_B), Ctrl(Qt::Key_Z)};
    // Home after the click makes the range the whole line, wherever in it the click fell.
    const std::vector<TStep> nextLine = {ClickAt({"delta", 6}), Press(Qt::Key_Home), Shift(Qt::Key_End)};
    // Undone has to end with the page and the cursor as Before left them, or the two runs would
    // differ for a reason that is not the selection's. In the Shift+Down case, for example, both
    // runs start Next from the end of the first line.
    struct TCase {
        const char* Name;
        std::string Html;
        std::vector<TStep> Before; // both runs
        std::vector<TStep> Undone; // the first run only
        std::vector<TStep> Next;   // both runs
    };
    const std::vector<TCase> cases = {
        {"Bold undone, a click in the next line",
         ThreeLines,
         {},
         boldUndone,
         nextLine + std::vector<TStep>{Ctrl(Qt::Key_B)}},
        {"Italic undone, Down to the next line",
         ThreeLines,
         {},
         firstLine + std::vector<TStep>{Ctrl(Qt::Key_I), Ctrl(Qt::Key_Z)},
         {Press(Qt::Key_Down), Press(Qt::Key_Home), Shift(Qt::Key_End), Ctrl(Qt::Key_B)}},
        {"typing undone, Underline",
         ThreeLines,
         {},
         firstLine + std::vector<TStep>{Typed("q"), Ctrl(Qt::Key_Z)},
         {Press(Qt::Key_Down), Press(Qt::Key_Home), Shift(Qt::Key_End), Ctrl(Qt::Key_U)}},
        {"two edits undone in a row",
         ThreeLines,
         {},
         firstLine + std::vector<TStep>{Ctrl(Qt::Key_B), ClickAt({"eta theta", 4}), Shift(Qt::Key_End),
                                        Ctrl(Qt::Key_I), Ctrl(Qt::Key_Z), Ctrl(Qt::Key_Z)},
         nextLine + std::vector<TStep>{Ctrl(Qt::Key_U)}},
        {"Undo and Redo",
         ThreeLines,
         firstLine + std::vector<TStep>{Ctrl(Qt::Key_B)},
         {Ctrl(Qt::Key_Z), Ctrl(Qt::Key_Y)},
         nextLine + std::vector<TStep>{Ctrl(Qt::Key_I)}},
        // After the Redo as right after the Bold: Shift and a key start a range at the cursor.
        {"a drag over two paragraphs, Bold, Undo and Redo, Shift+Left",
         ThreeLines,
         {DragOver({"alpha", 6}, {"delta", 5}), Ctrl(Qt::Key_B)},
         {Ctrl(Qt::Key_Z), Ctrl(Qt::Key_Y)},
         {Shift(Qt::Key_Left), Ctrl(Qt::Key_I)}},
        {"a click in the same line, Shift+Home",
         ThreeLines,
         {},
         boldUndone,
         {ClickAt({"alpha", 6}), Shift(Qt::Key_Home), Ctrl(Qt::Key_B)}},
        {"Shift+Down from where the undone edit left the cursor",
         ThreeLines,
         {Ctrl(Qt::Key_Home), Press(Qt::Key_End)},
         {Press(Qt::Key_Home), Shift(Qt::Key_End), Ctrl(Qt::Key_B), Ctrl(Qt::Key_Z)},
         {Shift(Qt::Key_Down), Ctrl(Qt::Key_B)}},
        {"a drag over the next lines",
         ThreeLines,
         {},
         boldUndone,
         {DragOver({"delta", 6}, {"eta theta", 3}), Ctrl(Qt::Key_B)}},
        {"a drag over two paragraphs undone, a selection in the third",
         ThreeLines,
         {},
         {DragOver({"alpha", 6}, {"delta", 5}), Ctrl(Qt::Key_B), Ctrl(Qt::Key_Z)},
         {ClickAt({"eta theta", 4}), Shift(Qt::Key_End), Ctrl(Qt::Key_B)}},
        {"undone in a cell, a drag over paragraphs outside the table",
         "<table><tr><td>cell words</td><td>other cell</td></tr></table>" + ThreeLines,
         {},
         {ClickAt({"cell words", 5}), Shift(Qt::Key_End), Ctrl(Qt::Key_B), Ctrl(Qt::Key_Z)},
         {DragOver({"alpha", 6}, {"delta", 5}), Ctrl(Qt::Key_B)}},
        {"a link", ThreeLines, {}, boldUndone, nextLine + std::vector<TStep>{Call([](TpsHTMLEdit& e) {
                                                   // Called directly, not by a key. If the undone range
                                                   // still counted, the first line would become a link
                                                   // too and the saved pages would differ.
                                                   e.WrapSelection("<a href=\"https://example.org/\">");
                                               })}},
        {"a colour", ThreeLines, {}, boldUndone, nextLine + std::vector<TStep>{Call([](TpsHTMLEdit& e) {
                                                     e.WrapSelection("<span style=\"color:#c0392b\">");
                                                 })}},
        {"alignment", ThreeLines, {}, boldUndone, nextLine + std::vector<TStep>{Call([](TpsHTMLEdit& e) {
                                                      e.SetTextAlignment(2);
                                                  })}},
        {"Delete", ThreeLines, {}, boldUndone, nextLine + std::vector<TStep>{Press(Qt::Key_Delete)}},
        {"Cut", ThreeLines, {}, boldUndone, nextLine + std::vector<TStep>{Ctrl(Qt::Key_X)}},
        {"typing", ThreeLines, {}, boldUndone, nextLine + std::vector<TStep>{Typed("q")}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TCheckFailures failures;
        // Both widgets need the same size, since their lines must wrap alike for the screens to be
        // compared.
        test::TEditorWidget undone(800, 600), plain(800, 600);
        for (test::TEditorWidget* w : {&undone, &plain}) {
            w->Load(c.Html);
            for (const TStep& step : c.Before)
                step(*w);
        }
        for (const TStep& step : c.Undone)
            step(undone);
        // Both widgets take a step before either is looked at, so a difference is reported at the
        // step that first shows it and not only in the saved page.
        for (size_t i = 0; i < c.Next.size(); ++i) {
            SCOPED_TRACE("after step " + std::to_string(i + 1) + " of the next selection");
            for (test::TEditorWidget* w : {&undone, &plain})
                c.Next[i](*w);
            test::Settle();
            EXPECT_EQ(undone.Widget->GetSelectedText(), plain.Widget->GetSelectedText());
            EXPECT_EQ(test::PixelsNotAlike(test::Screen(*undone.Widget), test::Screen(*plain.Widget)), "");
        }
        EXPECT_EQ(undone.Editor.Flat(), plain.Editor.Flat());
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(failures.None()) << failures.Take().front();
    }
}

// What Undo and Redo bring back selected is the selection, as after the command itself: it holds
// the range's text, and a command acts on it.
TEST_F(HTMLEditUndoWidgetTest, UndoAndRedoBringTheRangeBackSelected) {
    test::TEditorWidget w(800, 600);
    w.Load(ThreeLines);
    // Ends with the Undo, so the checks that follow see the range as Undo restored it; no key
    // selects anything again in this test.
    for (const TStep& step : {Ctrl(Qt::Key_Home), Shift(Qt::Key_End), Ctrl(Qt::Key_B), Ctrl(Qt::Key_Z)})
        step(w);
    EXPECT_TRUE(w.Widget->HasSelection());
    EXPECT_EQ(w.Widget->GetSelectedText(), "alpha beta gamma");
    Ctrl(Qt::Key_Y)(w);
    EXPECT_EQ(w.Widget->GetSelectedText(), "alpha beta gamma");
    // Bold again takes it off, as it would right after the Bold.
    Ctrl(Qt::Key_B)(w);
    EXPECT_EQ(w.Editor.Flat(), ThreeLines);
    // Takes back the second Bold, so the line is bold and selected again. Italic then lands around
    // the bold text without a new selection.
    Ctrl(Qt::Key_Z)(w);
    Ctrl(Qt::Key_I)(w);
    EXPECT_EQ(w.Editor.Flat(),
              "<p><i><b>alpha beta gamma</b></i></p><p>delta epsilon zeta</p><p>eta theta iota</p>");
}

} // namespace
} // namespace vorn
