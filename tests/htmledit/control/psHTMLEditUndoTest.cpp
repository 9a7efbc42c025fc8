// Undo and redo of the editor control by whole-document snapshots, as a table of sequences.

#include <gtest/gtest.h>

#include <functional>

#include "tests/htmledit/control/EditorSupport.h"

namespace vorn {
namespace {

int Paragraphs(const std::string& html) {
    int n = 0;
    for (size_t at = html.find("<p>"); at != std::string::npos; at = html.find("<p>", at + 1))
        ++n;
    return n;
}

TEST(HTMLEditUndoTest, Sequences) {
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
             e.Key(pkDelete);
             EXPECT_FALSE(e->CanRedo());
             e->Redo();
         },
         "<p>b</p>"},
        {"typing three characters, Undo removes all three",
         [](test::TEditor& e) {
             e.Type("xyz");
             e->Undo();
         },
         "<p>ab</p>"},
        {"typing after Undo is undone on its own",
         [](test::TEditor& e) {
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
             e.Key(pkReturn);
             e.Key('Z', false, true);
             e.Key('Y', false, true);
             e.Key(pkBackspace, false, false, true); // Alt+Backspace undoes too
         },
         "<p>ab</p>"},
        {"CutToClipboard leaves two steps back to the text before the cut",
         [](test::TEditor& e) {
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
    for (int i = 0; i < 51; ++i)
        e.Key(pkReturn);
    EXPECT_EQ(Paragraphs(e.Html()), 52);
    int undone = 0;
    while (e->CanUndo() && undone < 100) {
        e->Undo();
        ++undone;
    }
    EXPECT_EQ(undone, 49);
    // Back to the state before the third change.
    EXPECT_EQ(Paragraphs(e.Html()), 3);
    e->Redo();
    EXPECT_EQ(Paragraphs(e.Html()), 4);
}

} // namespace
} // namespace vorn
