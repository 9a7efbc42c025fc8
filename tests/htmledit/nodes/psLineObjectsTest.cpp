// Line items of a text line (growth, words removed from the end, ranges and rows) and the
// smart-tag fragments over them.

#include "htmledit/nodes/psLineObjects.h"

#include <gtest/gtest.h>

#include "htmledit/base/psGlobals.h"
#include "htmledit/chain/psDataChunk.h"

namespace vorn {
namespace {

// Characters of one line, each 10 wide, words at the given starts.
struct TLine {
    // A blank makes no item: it moves x on by 4 and lets the next character start a word. For "ab
    // cd" the items stand at 0, 10, 24 and 34, with y 2 and height 12.
    explicit TLine(const std::string& text) {
        int x = 0;
        bool wordStart = true;
        for (char c : text) {
            if (c == ' ') {
                wordStart = true;
                x += 4;
                continue;
            }
            TpsElement* e = NewCharElement(static_cast<unsigned char>(c));
            Elements.push_back(e);
            Lines.AddChar(x, 2, e, 3, wordStart, 12, 10);
            wordStart = false;
            x += 10;
        }
    }
    // The line items just point to the elements, so TLine frees them itself.
    ~TLine() {
        for (TpsElement* e : Elements)
            FreeElement(e);
    }
    std::vector<TpsElement*> Elements;
    TpsLineObjects Lines;
};

TEST(LineObjectsTest, GrowsByEightAndRemovesWordsFromTheEnd) {
    TLine line("abcdefghijklmnopqrstuvwxyzabcdef");
    EXPECT_EQ(line.Lines.Capacity(), 32);
    line.Lines.AddNode(400, 0, nullptr, 20, 30);
    EXPECT_EQ(line.Lines.Capacity(), 40) << "the 33rd item grows by 8";
    EXPECT_EQ(line.Lines.NodeCount(), 1);
    // The raw index counts characters and nodes together: after 32 characters the first node has
    // index 32, although it is number 0 of its kind.
    EXPECT_EQ(line.Lines.RawIndexOf(likNode, 0), 32);
    EXPECT_EQ(line.Lines.FirstOfKindFrom(likNode, 5), 32);
    line.Lines.Trim();
    EXPECT_EQ(line.Lines.Capacity(), 33);

    TLine words("ab cde");
    EXPECT_EQ(words.Lines.WordEnd(0), 1);
    // Asked from the middle of a word, WordEnd still finds its last character: c, d and e are
    // items 2 to 4, so item 3 answers 4.
    EXPECT_EQ(words.Lines.WordEnd(3), 4);
    words.Lines.RemoveLastWord();
    EXPECT_EQ(words.Lines.CharCount(), 2);
    words.Lines.RemoveLastWord();
    EXPECT_EQ(words.Lines.CharCount(), 0) << "the only word, the current one, goes whole";
    EXPECT_THROW(words.Lines.LastChar(), EpsAssertionFailure);
    EXPECT_THROW(words.Lines.CharItem(0), EpsAssertionFailure);
}

TEST(LineObjectsTest, RangesRowsAndShifts) {
    TLine line("ab cd");
    // The b ends before 20 and the c starts at 24, which leaves 4.
    EXPECT_EQ(line.Lines.GapAfter(1), 4);
    // From 0 to the end of the d at 34 + 10. The right edges below include their last pixel, so
    // the c ends at 24 + 10 - 1 = 33 and the d at 43.
    EXPECT_EQ(line.Lines.WidthOf(0, 3), 44);
    int left = 0, right = 0;
    line.Lines.CharsRange(1, 2, left, right);
    EXPECT_EQ(left, 10);
    EXPECT_EQ(right, 33);
    EXPECT_EQ(line.Lines.CharRect(3).Right, 43);
    EXPECT_EQ(line.Lines.MiddleRow(0), 2 + (12 - 3) / 2 + 1);
    EXPECT_EQ(line.Lines.BaselineRow(0), 2 + 12 - 3 - 1);
    EXPECT_EQ(line.Lines.MaxHeight(), 12);
    EXPECT_EQ(line.Lines.MaxBottom(), 13);
    line.Lines.ShiftChars(2, 3, 5);
    // Both ends of the shifted range are included, and the characters in front keep their place.
    EXPECT_EQ(line.Lines.CharItem(2).X, 29);
    EXPECT_EQ(line.Lines.CharItem(1).X, 10);
}

TEST(LineObjectsTest, SmartTagFragmentsFollowTheMarks) {
    EXPECT_THROW(TpsSmartTagFragments(nullptr), EpsAssertionFailure);
    // ids per character: two words of id 1 (one fragment: blanks have no items), an unmarked
    // character, then ids 2 and 3 side by side.
    TLine line("ab cd e fg");
    const int ids[] = {1, 1, 1, 1, 0, 2, 3};
    for (size_t i = 0; i < line.Elements.size(); ++i) {
        line.Elements[i]->SmartTagFlag = ids[i] ? 1 : 0;
        line.Elements[i]->SmartTagId = ids[i];
    }
    TpsSmartTagFragments fragments(&line.Lines);
    ASSERT_EQ(fragments.Count(), 3);
    EXPECT_EQ(fragments.Fragment(0)->Left, 0);
    EXPECT_EQ(fragments.Fragment(0)->Right, 43);
    EXPECT_EQ(fragments.Fragment(1)->Id, 2);
    EXPECT_EQ(fragments.Fragment(2)->Id, 3);
    // An index behind the last fragment answers null, unlike CharItem, which throws.
    EXPECT_EQ(fragments.Fragment(3), nullptr);
}

} // namespace
} // namespace vorn
