// The editor's standard actions: their states at typical places of a document, what triggering
// the span, alignment and list actions does, and how they hold and lose their editor.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "htmledit/control/psActions.h"
#include "tests/htmledit/control/EditorSupport.h"

namespace vorn {
namespace {

// Puts the comment the editor reads as the saved editing position where the first '|' stands, so
// "<p>ab|cd</p>" loads with the cursor between b and c. Later bars stay as text, and html without
// a bar is loaded unchanged.
std::string WithCursor(const std::string& html) {
    std::string out = html;
    const size_t bar = out.find('|');
    if (bar != std::string::npos) out.replace(bar, 1, std::string(DefaultEditingPositionComment));
    return out;
}

// The list's actions as one character each, in toolbar order: "1" when the flag is set.
std::string Flags(const TpsHtmlEditActionList& list, bool checked) {
    std::string out;
    for (const TpsHtmlEditAction* a : list.Actions())
        out += (checked ? a->isChecked() : a->isEnabled()) ? '1' : '0';
    return out;
}

// Finds an action by its exact caption. A caption that matches nothing is recorded as a failure,
// and the first action is returned only so that the reference is valid; the list must therefore
// not be empty.
TpsHtmlEditAction& ByText(const TpsHtmlEditActionList& list, const char* caption) {
    for (TpsHtmlEditAction* a : list.Actions())
        if (a->text() == QString::fromUtf8(caption)) return *a;
    ADD_FAILURE() << "no action " << caption;
    return *list.Actions().front();
}

// An editor with the standard actions attached. The editor is declared before the list, so it is
// built first and destroyed last, and the actions never outlive it here;
// DestroyedEditorDisablesAll covers the opposite order.
struct TActions {
    TActions() {
        // The actions go in before the editor is set, because SetEditor hands the editor to the
        // actions the list holds at that moment.
        List.AddStandardActions();
        List.SetEditor(e.Edit.get());
    }
    void Load(const std::string& html) { e->LoadFromString(WithCursor(html), true, false); }
    // Triggered as a toolbar button would (an enabled action only).
    void Trigger(const char* caption) {
        // A failed ASSERT leaves only this helper, not the test that called it, so the caller goes
        // on to its own checks with the action not triggered.
        TpsHtmlEditAction& a = ByText(List, caption);
        ASSERT_TRUE(a.isEnabled()) << caption;
        a.trigger();
    }
    test::TEditor e;
    TpsHtmlEditActionList List;
};

TEST(ActionsTest, CaptionsAndHints) {
    test::EnsureQtGui();
    TpsHtmlEditActionList list;
    list.AddStandardActions();
    // Caption and hint in toolbar order. The row number is also the position of the action in the
    // strings that Flags returns: Bold is 5, Align Left 9, Ordered List 19.
    const char* expected[][2] = {{"Undo", "Undo"},
                                 {"Redo", "Redo"},
                                 {"Cut", "Cut to Clipboard"},
                                 {"Copy", "Copy to Clipboard"},
                                 {"Paste", "Paste from Clipboard"},
                                 {"Bold", "Boldface"},
                                 {"Italic", "Italic"},
                                 {"Underline", "Underline"},
                                 {"Strike Out", "Strike Out"},
                                 {"Align Left", "Align Left"},
                                 {"Center", "Center"},
                                 {"Align Right", "Align Right"},
                                 {"Justify", "Justify"},
                                 {"Insert Row Above", "Insert Row Above"},
                                 {"Insert Row Below", "Insert Row Below"},
                                 {"Insert Column to the Left", "Insert Column to the Left"},
                                 {"Insert Column to the Right", "Insert Column to the Right"},
                                 {"Delete Current Row", "Delete Current Row"},
                                 {"Delete Current Column", "Delete Current Column"},
                                 {"Ordered List", "Ordered List"},
                                 {"Unordered List", "Unordered List"},
                                 {"Decrease List Indent", "Decrease List Indent"},
                                 {"Increase List Indent", "Increase List Indent"}};
    // Fatal on purpose: the loop below indexes both the list and the table up to 22.
    ASSERT_EQ(list.Actions().size(), 23);
    for (int i = 0; i < 23; ++i) {
        EXPECT_EQ(list.Actions()[i]->text().toStdString(), expected[i][0]);
        EXPECT_EQ(list.Actions()[i]->toolTip().toStdString(), expected[i][1]);
    }
    // The cast is unchecked and relies on Bold standing at index 5, which the loop above compares
    // by caption.
    EXPECT_EQ(static_cast<TpsSpanAction*>(list.Actions()[5])->StartTag(), "<b>");
}

// Order: Undo Redo Cut Copy Paste | B I U S | left center right justify | six table actions |
// ordered unordered | decrease increase.
TEST(ActionsTest, StatesFollowTheCursor) {
    // Enabled and Checked hold 23 characters each, one per action; an empty Do means that the
    // state right after the load is compared.
    struct TCase {
        const char* Name;
        const char* Html;
        std::function<void(test::TEditor&)> Do;
        const char* Enabled;
        const char* Checked;
    };
    // Read the strings by group. "00000111111110000001100" is 00000 for undo to paste, 1111 for
    // the spans, 1111 for the alignments, 000000 for the table actions, 11 for the lists and 00
    // for the indents. A selection turns on positions 2 and 3 (Cut, Copy), and in a list it also
    // turns the indents off and clears the list's check.
    const TCase cases[] = {
        {"cursor in a paragraph", "<p>ab|cd</p>", {}, "00000111111110000001100", "00000000010000000000000"},
        {"cursor in bold text",
         "<p><b>a|b</b>cd</p>",
         {},
         "00000111111110000001100",
         "00000100010000000000000"},
        {"selection", "<p>ab|cd</p>", [](test::TEditor& e) { e.Times(2, pkLeft, true); },
         "00110111111110000001100", "00000000010000000000000"},
        {"selection in bold text", "<p><b>ab|</b>cd</p>", [](test::TEditor& e) { e.Times(2, pkLeft, true); },
         "00110111111110000001100", "00000100010000000000000"},
        {"centred paragraph",
         "<p style=\"text-align:center;\">ab|cd</p>",
         {},
         "00000111111110000001100",
         "00000000001000000000000"},
        {"ordered list", "<ol><li>a|b</li></ol>", {}, "00000111111110000001111", "00000000010000000001000"},
        {"unordered list", "<ul><li>a|b</li></ul>", {}, "00000111111110000001111", "00000000010000000000100"},
        {"selection in an ordered list", "<ol><li>a|b</li></ol>",
         [](test::TEditor& e) { e.Key(pkLeft, true); }, "00110111111110000001100", "00000000010000000000000"},
        {"table",
         "<table><tr><td>a|</td><td>b</td></tr></table>",
         {},
         "00000111111111111111100",
         "00000000010000000000000"},
        {"after typing", "<p>ab|cd</p>", [](test::TEditor& e) { e.Type("x"); }, "10000111111110000001100",
         "00000000010000000000000"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new editor for each row keeps the undo steps of one row from enabling Undo in the
        // next.
        TActions t;
        t.Load(c.Html);
        if (c.Do) c.Do(t.e);
        // No UpdateAll: the editor's notifications have updated the actions.
        EXPECT_EQ(Flags(t.List, false), c.Enabled);
        EXPECT_EQ(Flags(t.List, true), c.Checked);
    }
}

TEST(ActionsTest, HostEventsStayTheHosts) {
    TActions t;
    int moved = 0, changed = 0;
    // The handlers are assigned after the list was attached to the editor. If the actions listened
    // through these same slots, the assignment would replace them and the state checks below would
    // fail.
    t.e->OnCursorMoved = [&](TpsHTMLEditBase&) { ++moved; };
    t.e->OnDocumentChanged = [&](TpsHTMLEditBase&) { ++changed; };
    t.Load("<p>ab|cd</p>");
    t.e.Key(pkLeft, true);
    EXPECT_TRUE(ByText(t.List, "Copy").isEnabled());
    // Typing replaces the selected "b", so Copy loses its selection and Undo gains a step, again
    // without UpdateAll.
    t.e.Type("x");
    EXPECT_FALSE(ByText(t.List, "Copy").isEnabled());
    EXPECT_TRUE(ByText(t.List, "Undo").isEnabled());
    EXPECT_GT(moved, 0);
    EXPECT_GT(changed, 0);
}

TEST(ActionsTest, WithoutEditorEverythingIsDisabled) {
    test::EnsureQtGui();
    TpsHtmlEditActionList list;
    list.AddStandardActions();
    // Forced on first, so that the zeros below can only come from UpdateAll and not from the state
    // in which the actions were created.
    for (TpsHtmlEditAction* a : list.Actions())
        a->setEnabled(true);
    list.UpdateAll();
    EXPECT_EQ(Flags(list, false), std::string(23, '0'));
    EXPECT_EQ(Flags(list, true), std::string(23, '0'));
    // Executing without an editor does nothing (and does not fail).
    for (TpsHtmlEditAction* a : list.Actions())
        a->Execute();
}

TEST(ActionsTest, ExecuteRules) {
    struct TCase {
        const char* Name;
        const char* Html;
        std::function<void(TActions&)> Do;
        const char* Expected;
    };
    const TCase cases[] = {
        {"Bold wraps a selection", "<p>ab|cd</p>",
         [](TActions& t) {
             // Two Shift+Left steps from the cursor select "ab".
             t.e.Times(2, pkLeft, true);
             t.Trigger("Bold");
         },
         "<p><b>ab</b>cd</p>"},
        {"Bold on bold selected text removes it", "<p><b>ab|</b>cd</p>",
         [](TActions& t) {
             t.e.Times(2, pkLeft, true);
             t.Trigger("Bold");
         },
         "<p>abcd</p>"},
        {"Italic without a selection inserts a pair at the cursor", "<p>ab|cd</p>",
         [](TActions& t) {
             // Without a selection the action opens an empty <i> pair with the cursor inside; the
             // typed "x" then shows in the saved text where the cursor stands.
             t.Trigger("Italic");
             t.e.Type("x");
         },
         "<p>ab<i>x</i>cd</p>"},
        {"Bold in bold text without a selection removes the span", "<p><b>a|b</b>cd</p>",
         [](TActions& t) { t.Trigger("Bold"); }, "<p>abcd</p>"},
        {"Center aligns the block", "<p>ab|cd</p>", [](TActions& t) { t.Trigger("Center"); },
         "<p style=\"text-align:center;\">abcd</p>"},
        {"Ordered List makes a list", "<p>ab|cd</p>", [](TActions& t) { t.Trigger("Ordered List"); },
         "<ol><li>abcd</li></ol>"},
        {"Ordered List in an ordered list removes it", "<ol><li>a|b</li></ol>",
         [](TActions& t) { t.Trigger("Ordered List"); }, "<p>ab</p>"},
        {"Ordered List in an unordered list switches it", "<ul><li>a|b</li></ul>",
         [](TActions& t) { t.Trigger("Ordered List"); }, "<ol><li>ab</li></ol>"},
        {"Increase List Indent nests as the present list", "<ol><li>a</li><li>|b</li></ol>",
         [](TActions& t) { t.Trigger("Increase List Indent"); }, "<ol><li>a<ol><li>b</li></ol></li></ol>"},
        {"Insert Row Below in a table", "<table><tr><td>a|</td></tr></table>",
         [](TActions& t) { t.Trigger("Insert Row Below"); },
         "<table><tr><td>a</td></tr><tr><td>&nbsp;</td></tr></table>"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TActions t;
        t.Load(c.Html);
        // Called without a test for an empty function, unlike in StatesFollowTheCursor, so each
        // row here needs a Do.
        c.Do(t);
        EXPECT_EQ(t.e.Flat(), c.Expected);
    }
}

TEST(ActionsTest, TextSelectedInAnOrderedList) {
    TActions t;
    t.Load("<ol><li>ab|</li><li>c</li></ol>");
    t.e.Times(2, pkLeft, true);
    TpsHtmlEditAction& ordered = ByText(t.List, "Ordered List");
    // A selection clears Checked, and the list is already ordered: nothing happens.
    EXPECT_FALSE(ordered.isChecked());
    // An unchecked action would normally apply its list type. Here the type is already there, so
    // neither the text nor the undo list may change.
    t.Trigger("Ordered List");
    EXPECT_EQ(t.e.Flat(), "<ol><li>ab</li><li>c</li></ol>");
    EXPECT_FALSE(t.e->CanUndo());
    // The switch works on the whole list: "c" changes with it although only "ab" is selected.
    t.Trigger("Unordered List");
    EXPECT_EQ(t.e.Flat(), "<ul><li>ab</li><li>c</li></ul>");
}

TEST(ActionsTest, AlignmentFollowsTheBlockAndCheckedCenterDoesNothing) {
    TActions t;
    t.Load("<p>ab|cd</p>");
    TpsHtmlEditAction& center = ByText(t.List, "Center");
    t.Trigger("Center");
    // The block view answers the new alignment at once.
    ASSERT_NE(t.e->CursorBlock(), nullptr);
    // Alignments are numbers in the block view: 2 is center here, and 4 is justify at the end of
    // this test.
    EXPECT_EQ(t.e->CursorBlock()->GetAlignment(), 2);
    EXPECT_TRUE(center.isChecked());
    EXPECT_FALSE(ByText(t.List, "Align Left").isChecked());
    const bool undoBefore = t.e->CanUndo();
    // A second Center is no toggle, unlike Bold: the style, the check and CanUndo stay as they
    // were.
    t.Trigger("Center");
    EXPECT_EQ(t.e.Flat(), "<p style=\"text-align:center;\">abcd</p>");
    EXPECT_TRUE(center.isChecked());
    EXPECT_EQ(t.e->CanUndo(), undoBefore);
    t.Trigger("Align Right");
    EXPECT_EQ(t.e.Flat(), "<p style=\"text-align:right;\">abcd</p>");
    EXPECT_FALSE(center.isChecked());
    EXPECT_TRUE(ByText(t.List, "Align Right").isChecked());
    // Back to the inherited left: the inline style goes and the line follows.
    t.Trigger("Align Left");
    EXPECT_EQ(t.e.Flat(), "<p>abcd</p>");
    EXPECT_TRUE(ByText(t.List, "Align Left").isChecked());
    EXPECT_FALSE(ByText(t.List, "Align Right").isChecked());

    // A loaded inline alignment is replaced, not kept.
    t.Load("<p style=\"text-align:center;\">ab|cd</p>");
    EXPECT_TRUE(center.isChecked());
    t.Trigger("Justify");
    EXPECT_EQ(t.e.Flat(), "<p style=\"text-align:justify;\">abcd</p>");
    EXPECT_EQ(t.e->CursorBlock()->GetAlignment(), 4);
}

TEST(ActionsTest, ActionWithoutEditorTakesTheListsOnLoaded) {
    test::TEditor e, other;
    TpsHtmlEditActionList list;
    auto* own = new TpsBoldAction;
    auto* plain = new TpsItalicAction;
    // Given an editor of its own before it joins the list, to show that the list's SetEditor
    // overrides it.
    own->SetEditor(other.Edit.get());
    list.AddAction(own);
    list.AddAction(plain);
    // The list's editor is given to every action; Loaded then fills the gaps only.
    list.SetEditor(e.Edit.get());
    EXPECT_EQ(own->Editor(), e.Edit.get());
    // Sets up the two cases Loaded must tell apart: one action with a different editor, which it
    // keeps, and one with none, which takes the list's.
    own->SetEditor(other.Edit.get());
    plain->SetEditor(nullptr);
    list.Loaded();
    EXPECT_EQ(plain->Editor(), e.Edit.get());
    EXPECT_EQ(own->Editor(), other.Edit.get());
    EXPECT_TRUE(plain->HasEditor());
    EXPECT_TRUE(plain->HandlesTarget(nullptr));

    // An action outside any list keeps none.
    TpsUndoAction alone;
    alone.Loaded();
    // Without an editor of its own an action accepts an editor passed as the target but refuses
    // null; with one, as above, even a null target is accepted.
    EXPECT_FALSE(alone.HasEditor());
    EXPECT_FALSE(alone.HandlesTarget(nullptr));
    EXPECT_TRUE(alone.HandlesTarget(e.Edit.get()));
}

TEST(ActionsTest, DestroyedEditorDisablesAll) {
    // Held by pointer so that the editor can be destroyed while the list is still alive.
    auto e = std::make_unique<test::TEditor>();
    TpsHtmlEditActionList list;
    list.AddStandardActions();
    list.SetEditor(e->Edit.get());
    (*e)->LoadFromString(WithCursor("<table><tr><td>a|</td></tr></table>"), true, false);
    list.UpdateAll();
    // Some action must be on beforehand, or the all-zero check after the reset would prove
    // nothing.
    EXPECT_NE(Flags(list, false), std::string(23, '0'));
    e.reset();
    EXPECT_EQ(list.Editor(), nullptr);
    list.UpdateAll();
    EXPECT_EQ(Flags(list, false), std::string(23, '0'));
    for (TpsHtmlEditAction* a : list.Actions()) {
        EXPECT_FALSE(a->HasEditor());
        // Actions left without an editor must tolerate being triggered, since a toolbar may still
        // hold them.
        a->trigger();
    }
    // An action destroyed before its editor leaves the editor's watchers.
    test::TEditor kept;
    {
        TpsBoldAction bold;
        // Setting an editor registers the action as one watcher; its destructor at the end of this
        // scope must take it out again.
        bold.SetEditor(kept.Edit.get());
        EXPECT_EQ(kept->StateWatchers().Count(), 1);
    }
    EXPECT_EQ(kept->StateWatchers().Count(), 0);
    // Typing notifies the watchers, so a pointer left behind by the destroyed action would be used
    // here.
    kept.Type("x");
}

} // namespace
} // namespace vorn
