// Text lines: golden geometry of small documents (breaks and item x), line breaking against
// QTextLayout's wrapping, editing by messages on a laid-out tree, painting samples on the
// surface, and selection and caret through mouse messages.

#include "htmledit/nodes/psTextNode.h"

#include <QFont>
#include <QTextLayout>
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "htmledit/base/psStrings.h"
#include "htmledit/nodes/psCaret.h"
#include "htmledit/nodes/psSmartTagBlock.h"
#include "htmledit/nodes/psTextSelection.h"
#include "platform/ui/Fonts.h"
#include "tests/htmledit/nodes/BlockLayoutSupport.h"

namespace vorn {
namespace {

// The words of a line with the x of their first character; a line break as "<br>".
std::string LineText(TpsTextNode& line) {
    // Positions are printed per word, not per character, so the golden text shows breaks and
    // alignment without repeating each advance.
    std::string out;
    TpsLineObjects& items = line.Items();
    for (int i = 0; i < items.Count(); ++i) {
        const TpsLineItem& item = items.Item(i);
        // Embedded nodes have no character to print, so the x of their left edge stands for them.
        if (item.Kind != likChar) {
            out += " [img@" + std::to_string(item.X) + "]";
            continue;
        }
        if (item.WordStart) out += " " + std::to_string(item.X) + ":";
        // A non-breaking space is written as a tilde so that it can be told from an ordinary blank
        // in the golden files.
        out += item.Element->Char == 0xA0 ? std::string("~") : CharToUtf8(item.Element->Char);
    }
    // A line break is no item of the line, so it is looked up in the line's chain and printed
    // last, whatever the number of items.
    if (line.LineChain() && line.LineChain()->FindTagOfCode(tcBr, true, nullptr)) out += " <br>";
    return out;
}

void DumpLines(TpsWindow& window, std::ostream& out, int depth = 0) {
    // Gives the position, size and nesting of a window; floating windows and text lines add their
    // own part below, so one dump shows the boxes together with the words in them.
    out << std::string(static_cast<size_t>(depth) * 2, ' ') << test::ClassName(window) << ' '
        << window.AbsoluteLeft() << ',' << window.AbsoluteTop() << ' ' << window.Width() << 'x'
        << window.Height();
    if (window.Flags.GetFlag(wfFloating)) out << " float";
    if (auto* line = dynamic_cast<TpsTextNode*>(&window)) out << " |" << LineText(*line);
    out << '\n';
    for (int i = 0; i < window.ChildCount(); ++i)
        DumpLines(*window.Child(i), out, depth + 1);
}

// A laid-out document with a selection and a caret attached to its host. Font and paragraph margin
// are fixed, so that positions in the tests depend neither on a default font nor on block spacing.
// Tests load their HTML and then look at the lines through Line or Dump.
class TextNodeTest : public ::testing::Test {
protected:
    // The styles have to be in the sheet before a test calls Load. The host receives plain
    // pointers to the two members, which is why they live as long as the fixture.
    explicit TextNodeTest(int width = 200) : doc(width, 400) {
        doc.Host.Sheet.FindStyle("body")->SetDeclarations("font-family:DejaVu Sans;font-size:16px");
        doc.Host.Sheet.AddStyle("p", false, true, "margin:0px");
        doc.Host.Selection = &selection;
        doc.Host.CaretModel = &caret;
    }
    std::string Dump() {
        std::ostringstream out;
        DumpLines(*doc.Body, out);
        return out.str();
    }
    // Casting to a reference throws std::bad_cast when the child is no text line, so a wrong index
    // fails the test instead of passing on a null pointer. The reference does not outlast the next
    // Load.
    TpsTextNode& Line(int block, int line) {
        return dynamic_cast<TpsTextNode&>(*doc.Body->Child(block)->Child(line));
    }
    // The document has to be declared before the selection and the caret: both are built from its
    // host, and members are destroyed in reverse order, so the host is still there when they go.
    test::TLaidOutDocument doc;
    TpsTextSelection selection{doc.Host};
    TpsCaret caret{doc.Host};
};

TEST_F(TextNodeTest, GoldenLineBreaks) {
    struct TCase {
        const char* Name;
        const char* Html;
        // The default of 300 lies above the block's width of 200, so the word limit plays a part
        // only in the case that sets 100.
        int MaxWord = 300;
    };
    const TCase cases[] = {
        {"words wrap at blanks", "<p>one two three four five six seven eight nine ten</p>"},
        {"a word beyond MaxWordWidth", "<p>ab abcdefghijklmnopqrstuvwxyzabcdefghij</p>", 100},
        {"a word wider than the block", "<p>abcdefghijklmnopqrstuvwxyzabcdefghij</p>"},
        {"nbsp does not break", "<p>aaaa bbbb&nbsp;cccc&nbsp;dddd eeee</p>"},
        {"br ends the line and stays on it", "<p>one<br />two<br /><br />three</p>"},
        {"justified: last line left, one word not stretched",
         "<p style=\"text-align:justify\">alpha beta gamma delta epsilon zeta eta theta</p>"
         "<p style=\"text-align:justify\">abcdefghijklmnop qrs</p>"
         "<p style=\"text-align:justify\">abcdefghijklmnopqrstuv wxyz abc</p>"},
        {"centred and right",
         "<p style=\"text-align:center\">mid dle</p><p style=\"text-align:right\">right</p>"},
        {"empty p and empty line heights", "<p></p><p> </p><p><br /></p><p>x<br /></p>"},
        {"letter- and word-spacing, inline styles",
         "<p><span style=\"letter-spacing:-1px\">tight</span> <span style=\"letter-spacing:3px\">wide</span> "
         "<b>bold</b> <span style=\"font-size:30px\">Big</span> small</p>"},
    };
    std::ostringstream dump;
    for (const TCase& c : cases) {
        // Set again in each round, or the 100 of the second case would stay in force for those
        // after it. The document itself is reused.
        doc.Host.MaxWord = c.MaxWord;
        doc.Load(c.Html);
        dump << c.Name << "\n" << Dump();
    }
    test::ExpectGolden("text_line_breaks.txt", dump.str());
}

TEST_F(TextNodeTest, TheFirstCharacterIsPlacedInANarrowerBlock) {
    // The margin of 195 leaves 5 of the 200 pixels, less than a W needs. A line has to accept its
    // first character all the same, otherwise the layout would not get past it; the second W then
    // starts the next line, again at x 0.
    doc.Host.Sheet.AddStyle("div", false, true, "margin-left:195px");
    doc.Load("<div>WW</div>");
    TpsWindow& div = *doc.Body->Child(0);
    ASSERT_EQ(div.ChildCount(), 2) << "each W on a line of its own";
    EXPECT_EQ(div.Child(0)->Width(), 5);
    EXPECT_EQ(LineText(dynamic_cast<TpsTextNode&>(*div.Child(0))), " 0:W");
    EXPECT_EQ(LineText(dynamic_cast<TpsTextNode&>(*div.Child(1))), " 0:W");
}

// With DejaVu Sans Mono and no spacing, lines break where QTextLayout wraps the same text.
TEST_F(TextNodeTest, BreaksAgreeWithQTextLayout) {
    doc.Host.Sheet.FindStyle("body")->SetDeclarations("font-family:DejaVu Sans Mono;font-size:14px");
    // The fixed seed gives the same texts and widths in each run, so a failure can be repeated.
    std::mt19937 random(20261214);
    TFontSpec spec;
    spec.Name = "DejaVu Sans Mono";
    spec.PixelHeight = 14;
    const QFont font = MakeQFont(spec);
    const TTextMeasure measure(font);
    int compared = 0;
    for (int round = 0; round < 40; ++round) {
        std::string text;
        // A text has 5 to 44 words of 1 to 12 small letters with a single blank between them, so a
        // line can break at blanks alone.
        const int words = 5 + static_cast<int>(random() % 40);
        for (int w = 0; w < words; ++w) {
            if (w) text += ' ';
            const int length = 1 + static_cast<int>(random() % 12);
            for (int i = 0; i < length; ++i)
                text += static_cast<char>('a' + random() % 26);
        }
        // Every word fits the block.
        const int width = 12 * measure.CharWidth('a') + static_cast<int>(random() % 400);
        // The width is fixed when a document is constructed, so each round needs a document of its
        // own, with the font set anew.
        test::TLaidOutDocument sized(width, 400);
        sized.Host.Sheet.FindStyle("body")->SetDeclarations("font-family:DejaVu Sans Mono;font-size:14px");
        sized.Load("<p>" + text + "</p>");
        std::vector<std::string> ours;
        TpsWindow& p = *sized.Body->Child(0);
        // Each child of the paragraph is one line. The blanks at a line's end are cut on both
        // sides of the comparison, since the place where the break's blank is kept does not matter
        // here.
        for (int i = 0; i < p.ChildCount(); ++i) {
            auto chain = dynamic_cast<TpsDocumentNode&>(*p.Child(i)).GetChunk(true);
            std::string line;
            chain->GetText(line);
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            ours.push_back(line);
        }
        // The oracle lays out at the integer advance our measure gives each character.
        const int advance = measure.CharWidth('a');
        QTextLayout layout(QString::fromStdString(text));
        QFont oracleFont = font;
        // Adding the difference between our whole-pixel advance and Qt's fractional one to each
        // character makes both sides measure a word alike; otherwise the rounding would add up
        // over a line and move a break.
        oracleFont.setLetterSpacing(QFont::AbsoluteSpacing,
                                    advance - QFontMetricsF(font).horizontalAdvance('a'));
        layout.setFont(oracleFont);
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        std::vector<std::string> theirs;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // Our widths are whole pixels: half a pixel absorbs the oracle's fractional sums.
            line.setLineWidth(width + 0.5);
            // Qt counts in UTF-16 units and the string in bytes. With nothing but letters a to z
            // and blanks both counts agree, so the offsets can be used directly.
            std::string part =
                text.substr(static_cast<size_t>(line.textStart()), static_cast<size_t>(line.textLength()));
            while (!part.empty() && part.back() == ' ')
                part.pop_back();
            theirs.push_back(part);
        }
        layout.endLayout();
        EXPECT_EQ(ours, theirs) << "width " << width << ": " << text;
        // Rounds whose text fits one line say nothing about breaking, so they are not counted. Of
        // the 40 rounds at least 21 have to wrap, which keeps the test from passing on trivial
        // texts.
        compared += ours.size() > 1 ? 1 : 0;
    }
    EXPECT_GT(compared, 20) << "most texts take several lines";
}

// Editing through the focused line's key messages, checked through the chain's HTML.
class TextEditingTest : public TextNodeTest {
protected:
    // Makes the line that holds the cursor the focused one; Key fails without it, so it follows
    // each Load. The message lives on the stack, and the flag keeps the dispatcher from deleting
    // it.
    void Focus() {
        TpsMessage retake(mkInternal, pscRetakeCursor);
        retake.FreeAfterDispatch = false;
        doc.Host.Mgr.SendToAll(retake);
    }
    // Sends a key to the focused line. The assertion leaves this helper only, not the calling
    // test, so the checks after a failed Key still run.
    void Key(int code, const std::string& text = {}, uint8_t shift = 0) {
        auto m = TpsMessage::Create(mkKey, code);
        m->Text = text;
        m->Shift = shift;
        ASSERT_TRUE(doc.Host.Mgr.PostToFocused(std::move(m))) << "no focused line";
    }
    // Painting has to stand between the begin and end calls; the tests read the host's surface
    // after the end.
    void Paint() {
        doc.Host.Mgr.BeginPaintCanvas();
        doc.Host.Mgr.PaintAll();
        doc.Host.Mgr.EndPaintCanvas();
    }
};

TEST_F(TextEditingTest, KeysEditTheDocument) {
    struct TCase {
        const char* Name;
        const char* Before;
        int Code;
        const char* Text;
        const char* After;
        // The two options default to the values of a new control, so only the cases that depend on
        // them name them.
        bool MultipleSpaces = false;
        bool MultipleEmptyBlocks = true;
    };
    // With multiple spaces refused, a typed blank beside an existing one adds nothing, and before
    // a blank the cursor steps over it: "ab| cd" becomes "ab |cd". When allowed, the second blank
    // is a non-breaking one. With multiple empty blocks refused, Enter moves into the empty block
    // that follows, and directly after an empty block it changes nothing.
    const TCase cases[] = {
        {"a letter", "<p>ab<!--c-->cd</p>", pscKeyChar, "x", "<p>abx|cd</p>"},
        {"a blank after a blank", "<p>ab <!--c-->cd</p>", pscKeyChar, " ", "<p>ab |cd</p>"},
        {"a blank after a blank, multiple spaces", "<p>ab <!--c-->cd</p>", pscKeyChar, " ", "<p>ab ~|cd</p>",
         true},
        {"a lone blank before a blank", "<p>ab<!--c--> cd</p>", pscKeyChar, " ", "<p>ab |cd</p>"},
        {"Enter in the middle", "<p>ab<!--c-->cd</p>", pscKeyEnter, "", "<p>ab</p><p>|cd</p>"},
        {"Enter before an empty block", "<p>ab<!--c--></p><p></p>", pscKeyEnter, "", "<p>ab</p><p>|</p>",
         false, false},
        {"Enter after an empty block", "<p></p><p><!--c-->ab</p>", pscKeyEnter, "", "<p></p><p>|ab</p>",
         false, false},
        {"Shift+Enter", "<p>ab<!--c-->cd</p>", pscKeyShiftEnter, "", "<p>ab<br />|cd</p>"},
        {"Backspace", "<p>ab<!--c-->cd</p>", pscKeyBackspace, "", "<p>a|cd</p>"},
        {"Backspace after a br and blanks", "<p>ab<br /> <!--c-->cd</p>", pscKeyBackspace, "",
         "<p>ab |cd</p>"},
        {"Backspace merges with the previous block", "<p>ab</p><p><!--c-->cd</p>", pscKeyBackspace, "",
         "<p>ab|cd</p>"},
        {"Delete", "<p>ab<!--c-->cd</p>", pscKeyDelete, "", "<p>ab|d</p>"},
        {"Delete merges the next block", "<p>ab<!--c--></p><p>cd</p>", pscKeyDelete, "", "<p>ab|cd</p>"},
    };
    for (const TCase& c : cases) {
        // Both options are written for each case, because the host is shared and a value from the
        // case before would remain.
        doc.Host.Editing.AllowMultipleSpaces = c.MultipleSpaces;
        doc.Host.Editing.AllowMultipleEmptyBlocks = c.MultipleEmptyBlocks;
        doc.Host.Log.clear();
        doc.Load(c.Before);
        Focus();
        Key(c.Code, c.Text);
        EXPECT_EQ(doc.Html(), c.After) << c.Name;
    }
}

TEST_F(TextEditingTest, MergingAndSplittingAskTheHost) {
    doc.Load("<p class=\"a\">ab</p><p class=\"b\"><!--c-->cd</p>");
    Focus();
    // The host's answer decides the class of the merged block. It is neither "a" nor "b" here, so
    // the result shows that the answer was used.
    doc.Host.MergedClass = "c";
    Key(pscKeyBackspace);
    EXPECT_EQ(doc.Html(), "<p class=\"c\">ab|cd</p>");
    // The host was asked with the classes of both blocks, the upper one first.
    EXPECT_NE(std::find(doc.Host.Log.begin(), doc.Host.Log.end(), "merge a,b,00"), doc.Host.Log.end());

    // The split is still asked for and logged, now with the merged block's class, but the refusal
    // leaves the document untouched.
    doc.Host.AllowSplit = false;
    Focus();
    Key(pscKeyEnter);
    EXPECT_EQ(doc.Html(), "<p class=\"c\">ab|cd</p>") << "the host refused the split";
    EXPECT_NE(std::find(doc.Host.Log.begin(), doc.Host.Log.end(), "split c,1"), doc.Host.Log.end());

    // In read-only mode the keys are still sent to the focused line, but neither typing nor
    // deleting changes the text.
    doc.Host.IsReadOnly = true;
    Key(pscKeyChar, "x");
    Key(pscKeyBackspace);
    EXPECT_EQ(doc.Html(), "<p class=\"c\">ab|cd</p>") << "read-only";
}

// The caret at word ends and on empty lines; selection by mouse down, move and up.
TEST_F(TextEditingTest, MouseSelectsAndTheCaretFollows) {
    doc.Load("<p>one two</p><p><br /></p>");
    TpsTextNode& line = Line(0, 0);
    TpsLineObjects& items = line.Items();
    // Character items leave out the blank, so the indices are o 0, n 1, e 2 and t 3.
    const int twoX = items.CharItem(3).X; // "t"
    // The message is addressed to the line, so x and y count from the line's corner. The left
    // button is derived from the shift state; a release passes 0 and so reports no button held.
    auto mouse = [&](int code, int x, uint8_t shift) {
        auto m = TpsMessage::Create(mkMouse, code, &line);
        m->SetPosition(x, 5);
        m->Buttons = std::make_unique<TpsMouseButtons>();
        m->Buttons->Left = (shift & ssLeft) != 0;
        m->Shift = shift;
        doc.Host.Mgr.PostAndProcess(std::move(m));
    };
    mouse(pscMouseDown, 1, ssLeft);
    EXPECT_EQ(doc.Html(), "<p>|one two</p><p><br /></p>");
    EXPECT_TRUE(doc.Host.Logged("end image selection")) << "a click on text unselects an image";
    EXPECT_EQ(caret.Position().X, 0);
    EXPECT_EQ(caret.Height(), 19);
    // The right edge of the "e" is also where the blank begins, so the position belongs to the end
    // of the first word.
    mouse(pscMouseMove, items.CharItem(2).X + items.CharItem(2).Width, ssLeft);
    mouse(pscMouseUp, items.CharItem(2).X + items.CharItem(2).Width, 0);
    EXPECT_TRUE(selection.Selected());
    auto chain = doc.Body->GetChunk(true);
    // Selected characters stand between asterisks and the bar is the cursor: exactly the three
    // letters are marked, not the blank.
    EXPECT_EQ(test::Describe(*chain, true), "<p>*o**n**e*| two</p><p><br /></p>");
    // The cursor before a blank could be drawn at the next word; it has to stay at the right edge
    // of the "e".
    EXPECT_EQ(caret.Position().X, items.CharItem(2).X + items.CharItem(2).Width) << "at the word's end";
    TpsRect rect;
    EXPECT_TRUE(line.SelectionRect().Right >= items.CharItem(2).X);

    // Past the blank: the caret stands before the next word.
    mouse(pscMouseDown, twoX, ssLeft);
    mouse(pscMouseUp, twoX, 0);
    EXPECT_FALSE(selection.Selected());
    EXPECT_EQ(caret.Position().X, twoX);

    // The empty line's caret.
    TpsTextNode& empty = Line(1, 0);
    auto down = TpsMessage::Create(mkMouse, pscMouseDown, &empty);
    // An empty line has no character to measure against, so the x of 50 has no effect and the
    // caret stands where the line's own empty-line position says.
    down->SetPosition(50, 2);
    down->Buttons = std::make_unique<TpsMouseButtons>();
    down->Buttons->Left = true;
    doc.Host.Mgr.PostAndProcess(std::move(down));
    ASSERT_TRUE(empty.CaretRect(rect));
    EXPECT_EQ(rect.Left, empty.EmptyLineCaret().Left);
    EXPECT_EQ(caret.Position().Y, empty.AbsoluteTop());
    // The release ends the press begun above, so that the following steps do not count as
    // dragging.
    auto up = TpsMessage::Create(mkMouse, pscMouseUp, &empty);
    up->Buttons = std::make_unique<TpsMouseButtons>();
    doc.Host.Mgr.PostAndProcess(std::move(up));
    // The cursor goes in front of the line break, so text typed there stays on this line.
    EXPECT_EQ(doc.Html(), "<p>one two</p><p>|<br /></p>");

    // Shift+End from the line start selects to the line's end.
    Focus();
    // The line handles this message directly, without the queue, and the cursor is at its start
    // afterwards. The shifted End key then extends from there; the blank between the words is
    // selected as well.
    TpsMessage home(mkInternal, pscSelectAtLineStart, &line);
    line.HandleMessage(home);
    Key(pscKeyEnd, "", ssShift);
    chain = doc.Body->GetChunk(true);
    EXPECT_EQ(test::Describe(*chain, true), "<p>*o**n**e** **t**w**o*|</p><p><br /></p>");
}

// Samples of the painted surface.
TEST_F(TextEditingTest, PaintingSelectionDecorationAndSmartTags) {
    // The tests bring their own style sheet, so the tag gets its underline from this rule.
    doc.Host.Sheet.AddStyle("u", false, true, "text-decoration:underline");
    doc.Load("<p>ab <u>cd</u> ef</p>");
    TpsTextNode& line = Line(0, 0);
    TpsLineObjects& items = line.Items();
    // Select "ab".
    selection.Apply({{&line, static_cast<int>(items.CharItem(0).Element->Id)},
                     {&line, static_cast<int>(items.CharItem(1).Element->Id)}});
    Paint();
    const QImage& s = doc.Host.Surface;
    // Qt packs red into the high byte, the editor's colours have it in the low one. Red (255, 0,
    // 0) becomes 0x0000FF, which can be compared with the host's colours directly.
    auto bgr = [](QRgb rgb) {
        return static_cast<uint32_t>(qBlue(rgb) << 16 | qGreen(rgb) << 8 | qRed(rgb));
    };
    // One pixel below the line's top lies above the small letters, so the background shows there
    // and not the text.
    EXPECT_EQ(bgr(s.pixel(items.CharItem(0).X, line.Top() + 1)), doc.Host.HighlightColor()) << "highlight";
    bool white = false, dark = false;
    // Searches the two selected letters pixel by pixel. Smoothed edges give mixed colours, so one
    // pure white pixel is enough to prove white text, and "dark" asks for all three channels below
    // 40.
    for (int x = items.CharItem(0).X; x < items.CharItem(1).X + items.CharItem(1).Width; ++x)
        for (int y = 0; y < line.Height(); ++y) {
            const uint32_t c = bgr(s.pixel(x, y));
            white |= c == 0xFFFFFF;
            dark |= qRed(s.pixel(x, y)) < 40 && qGreen(s.pixel(x, y)) < 40 && qBlue(s.pixel(x, y)) < 40;
        }
    EXPECT_TRUE(white) << "selected text in white";
    EXPECT_FALSE(dark) << "no black text inside the selection";
    // The underline under "cd", 2 pixels below the baseline row.
    const TpsLineItem& c = items.CharItem(2);
    // The item's bottom less its descent and 1 is the baseline row; 2 more reach the underline.
    // The same row is then read under "ef", where it has to be white.
    const int row = line.Top() + c.Y + c.Height - c.Descent - 1 + 2;
    EXPECT_LT(qGray(s.pixel(c.X + 1, row)), 60);
    EXPECT_EQ(bgr(s.pixel(items.CharItem(4).X + 1, row)), 0xFFFFFFu) << "no underline under ef";

    // A wavy underline under a smart-tag mark (only while the thread answers a colour).
    for (int n : {4, 5}) {
        // The marks are written straight into the elements of "e" and "f", so painting is tested
        // without running an analysis.
        items.CharItem(n).Element->SmartTagFlag = 1;
        items.CharItem(n).Element->SmartTagId = 7;
    }
    doc.Host.SmartTagColor = 0x0000FF;
    Paint();
    // The wave touches different rows from column to column, so its red pixels are counted over
    // the whole height instead of being looked for in one row.
    int red = 0;
    for (int x = items.CharItem(4).X; x < items.CharItem(5).X + items.CharItem(5).Width; ++x)
        for (int y = 0; y < line.Height(); ++y)
            red += bgr(s.pixel(x, y)) == 0x0000FF ? 1 : 0;
    EXPECT_GT(red, 5);
}

// A negative letter-spacing lays out and paints.
TEST_F(TextEditingTest, NegativeLetterSpacingPaints) {
    doc.Load("<p><span style=\"letter-spacing:-1px\">tight text</span></p>");
    TpsLineObjects& items = Line(0, 0).Items();
    // The spacing goes between a character and the next: the second starts one pixel before the
    // first one's right edge, so their boxes overlap.
    EXPECT_EQ(items.CharItem(1).X, items.CharItem(0).X + items.CharItem(0).Width - 1);
    Paint();
    // Painting must not have ended in the broken state, and the dark pixels counted below show
    // that text really reached the surface.
    EXPECT_FALSE(doc.Host.Mgr.IsPaintingBroken());
    int dark = 0;
    for (int x = 0; x < 60; ++x)
        for (int y = 0; y < 19; ++y)
            dark += qGray(doc.Host.Surface.pixel(x, y)) < 100 ? 1 : 0;
    EXPECT_GT(dark, 10);
}

TEST_F(TextNodeTest, GoldenFloatsAndImages) {
    // With true as the second argument the name is a class, as used by the images and blocks
    // below; tag rules such as the one for "p" pass false.
    doc.Host.Sheet.AddStyle("fl", true, true, "float:left");
    doc.Host.Sheet.AddStyle("fr", true, true, "float:right");
    doc.Host.Sheet.AddStyle("cl", true, true, "clear:left");
    struct TCase {
        const char* Name;
        const char* Html;
    };
    // In the fourth case two images of 90 take 180 of the 200 pixels, so the third does not fit
    // beside them, and at 250 it does not fit the block at all: it has to go below and shrink.
    const TCase cases[] = {
        {"left float, text beside and below",
         "<p><img class=\"fl\" src=\"a\" width=\"60\" height=\"30\" />one two three four five six</p>"},
        {"right float",
         "<p><img class=\"fr\" src=\"a\" width=\"60\" height=\"30\" />one two three four five</p>"},
        {"a left float after words is deferred below the line",
         "<p>one two <img class=\"fl\" src=\"a\" width=\"60\" height=\"30\" />three four five six seven</p>"},
        {"floats side by side, a wide one downsized below them",
         "<p><img class=\"fl\" src=\"a\" width=\"90\" height=\"20\" /><img class=\"fl\" src=\"b\" "
         "width=\"90\" height=\"20\" />x<img class=\"fl\" src=\"c\" width=\"250\" height=\"10\" />y</p>"},
        {"clear moves a block below the left float",
         "<p><img class=\"fl\" src=\"a\" width=\"60\" height=\"50\" />one</p><p class=\"cl\">two</p>"},
        {"inline images", "<p>a <img src=\"a\" width=\"40\" height=\"30\" /> b <img src=\"b\" width=\"150\" "
                          "height=\"10\" /></p>"},
    };
    std::ostringstream dump;
    for (const TCase& c : cases) {
        doc.Load(c.Html);
        dump << c.Name << "\n" << Dump();
    }
    test::ExpectGolden("text_floats.txt", dump.str());
}

// An image wider than the block: downsized to the content width with its frame counted, or,
// with downsizing off, placed alone on its line (the layout ends).
TEST_F(TextNodeTest, AnImageWiderThanTheBlockLaysOut) {
    doc.Host.Sheet.AddStyle("framed", true, true, "margin:5px");
    // Both settings must give three lines: "ab", the image alone, and "cd". If an image that is
    // too wide were sent to a new line again and again, the layout would not end.
    for (bool downsizing : {true, false}) {
        doc.Host.Downsizing = downsizing;
        doc.Load("<p>ab <img class=\"framed\" src=\"a\" width=\"400\" height=\"20\" /> cd</p>");
        TpsWindow& p = *doc.Body->Child(0);
        ASSERT_EQ(p.ChildCount(), 3) << downsizing;
        TpsTextNode& imageLine = dynamic_cast<TpsTextNode&>(*p.Child(1));
        ASSERT_EQ(imageLine.Items().NodeCount(), 1);
        // The item's width includes the margins: 400 + 5 + 5 = 410 at full size. Downsized it is
        // the block's 200, so the picture itself gets 190.
        EXPECT_EQ(imageLine.Items().NodeItem(0).Width, downsizing ? 200 : 410) << "margins included";
        // Downsizing concerns the layout; the width attribute in the document stays 400.
        EXPECT_EQ(doc.Html(), "<p>ab <img class=\"framed\" src=\"a\" width=\"400\" height=\"20\" /> cd</p>");
    }
}

// Right and Left take an inline image and the blank beside it one step each; the caret stands at
// the image's edge on either side of it. (The blank after an image takes no room: the word gap
// goes after "ab".)
TEST_F(TextEditingTest, TheCaretStepsOverAnInlineImageAndItsBlanks) {
    doc.Load("<p>ab<!--c--> <img src=\"a\" width=\"40\" height=\"30\" /> cd</p>");
    Focus();
    TpsLineObjects& items = Line(0, 0).Items();
    // The edges are read once before the first key. Moving the cursor does not lay the line out
    // again, so they hold for all five steps.
    const int left = items.NodeItem(0).X, right = left + items.NodeItem(0).Width;
    // The steps build on one another: each starts where the one before left the cursor, so their
    // order must stay. Three go right over the blank, the image and the next blank, then two go
    // back to the image's left edge.
    const struct {
        int Code;
        const char* Html;
        int X;
    } steps[] = {
        {pscKeyRight, "<p>ab |<img src=\"a\" width=\"40\" height=\"30\" /> cd</p>", left},
        {pscKeyRight, "<p>ab <img src=\"a\" width=\"40\" height=\"30\" />| cd</p>", right},
        {pscKeyRight, "<p>ab <img src=\"a\" width=\"40\" height=\"30\" /> |cd</p>", items.CharItem(2).X},
        {pscKeyLeft, "<p>ab <img src=\"a\" width=\"40\" height=\"30\" />| cd</p>", right},
        {pscKeyLeft, "<p>ab |<img src=\"a\" width=\"40\" height=\"30\" /> cd</p>", left},
    };
    for (const auto& step : steps) {
        Key(step.Code);
        EXPECT_EQ(doc.Html(), step.Html);
        EXPECT_EQ(caret.Position().X, step.X) << step.Html;
    }
}

TEST_F(TextEditingTest, CursorMovesByKeys) {
    struct TCase {
        const char* Name;
        const char* Before;
        int Code;
        uint8_t Shift;
        const char* After;
    };
    // For Up and Down both paragraphs begin with the same letters in the same font, so keeping the
    // x means arriving after the same letter.
    const TCase cases[] = {
        {"Left", "<p>ab<!--c-->cd</p>", pscKeyLeft, 0, "<p>a|bcd</p>"},
        {"Right at the line end goes to the next line", "<p>ab<!--c--></p><p>cd</p>", pscKeyRight, 0,
         "<p>ab</p><p>|cd</p>"},
        {"Down keeps the x", "<p>abc<!--c-->def</p><p>abcdef</p>", pscKeyDown, 0,
         "<p>abcdef</p><p>abc|def</p>"},
        {"Up keeps the x", "<p>abcdef</p><p>ab<!--c-->cdef</p>", pscKeyUp, 0, "<p>ab|cdef</p><p>abcdef</p>"},
        {"Ctrl+Left", "<p>ab cd<!--c--></p>", pscKeyWordLeft, 0, "<p>ab |cd</p>"},
        {"Ctrl+End", "<p><!--c-->ab</p><p>cd</p>", pscKeyDocumentEnd, 0, "<p>ab</p><p>cd|</p>"},
        {"Ctrl+Home", "<p>ab</p><p>cd<!--c--></p>", pscKeyDocumentStart, 0, "<p>|ab</p><p>cd</p>"},
        {"Home", "<p>ab<!--c-->cd</p>", pscKeyHome, 0, "<p>|abcd</p>"},
    };
    for (const TCase& c : cases) {
        doc.Load(c.Before);
        Focus();
        Key(c.Code, "", c.Shift);
        EXPECT_EQ(doc.Html(), c.After) << c.Name;
    }
    // Ctrl+Shift+Up and Down select to the block's start and end from any of its lines.
    for (int code : {pscKeySelectToBlockStart, pscKeySelectToBlockEnd}) {
        doc.Load("<p>one two three four five six seven eight nine ten ele<!--c-->ven twelve</p><p>x</p>");
        // The text must take at least three lines, otherwise the keys would not have to select
        // across lines.
        ASSERT_GT(doc.Body->Child(0)->ChildCount(), 2);
        // A selection per pass starts empty. It is destroyed at the end of the pass, so the host
        // gets the fixture's selection back before that.
        TpsTextSelection fresh(doc.Host);
        doc.Host.Selection = &fresh;
        Focus();
        Key(code);
        auto selected = doc.Body->GetChunk(true);
        doc.Host.Selection = &selection;
        // The cursor splits "eleven", so both results together give the whole text: up to "ele" in
        // one direction, from "ven" in the other.
        EXPECT_EQ(selected->GetSelectedText(), code == pscKeySelectToBlockStart
                                                   ? "one two three four five six seven eight nine ten ele"
                                                   : "ven twelve")
            << code;
    }
    // Ctrl+Shift+B selects the block; the line answers whether the cursor is in a link.
    doc.Load("<p>ab <a href=\"x\">c<!--c-->d</a></p>");
    selection.ClearQuiet();
    Focus();
    Key(pscKeySelectBlock);
    EXPECT_TRUE(selection.Selected());
    // A question to the line: the handler answers in the same message, so it lives on the stack
    // and is read right after the call.
    TpsMessage link(mkInternal, pscCursorInLink, &Line(0, 0));
    Line(0, 0).HandleMessage(link);
    EXPECT_TRUE(link.BoolArg);

    // Shift+Down selects to the same x of the next line. The block selected above went with its
    // document: the selection forgets it without a walk.
    doc.Load("<p>abc<!--c-->def</p><p>abcdef</p>");
    selection.ClearQuiet();
    Focus();
    Key(pscKeyDown, "", ssShift);
    auto chain = doc.Body->GetChunk(true);
    // The selection runs across the block boundary, so the closing and opening paragraph tags
    // between the two lines are marked too.
    EXPECT_EQ(test::Describe(*chain, true), "<p>abc*d**e**f**</p>**<p>**a**b**c*|def</p>");
}

// An image dropped on the top bar of a cell whose content is no div: the content is wrapped in
// a div first, and the image's old block goes.
TEST_F(TextEditingTest, ADropIntoABareCellWrapsItsContentInADiv) {
    doc.Load(
        "<table><tr><td>a<!--c-->b</td></tr></table><p><img src=\"i\" width=\"10\" height=\"10\" /></p>");
    TpsBlockNode* cell = nullptr;
    // The lambda calls itself and so needs a named std::function type. The search goes depth first
    // and stops descending once a cell is found.
    std::function<void(TpsWindow&)> find = [&](TpsWindow& w) {
        if (auto* block = dynamic_cast<TpsBlockNode*>(&w); block && block->IsTableCell()) cell = block;
        for (int i = 0; i < w.ChildCount() && !cell; ++i)
            find(*w.Child(i));
    };
    find(*doc.Body);
    ASSERT_NE(cell, nullptr);
    auto chain = doc.Body->GetChunk(true);
    TpsElement* image = chain->FindTagOfCode(tcImg, true, nullptr);
    ASSERT_NE(image, nullptr);
    auto mode = TpsMessage::Create(mkInternal, pscDropModeFromMouse, cell);
    mode->SetPosition(2, 1);
    doc.Host.Mgr.PostAndProcess(std::move(mode));
    // The position near the cell's upper edge chooses mode 1, the bar at the top; the drop below
    // depends on it.
    EXPECT_EQ(cell->DropMode(), 1);
    auto drop = TpsMessage::Create(mkInternal, pscDropAtBar, cell);
    drop->ElementId = static_cast<int>(image->Id);
    doc.Host.Mgr.PostAndProcess(std::move(drop));
    const std::string html = doc.Html();
    EXPECT_NE(html.find("<td><div style=\"margin:0px;padding:0px;border:0px"), std::string::npos) << html;
    // The image was all that the paragraph held, so moving it out leaves an empty block, which has
    // to be removed with it.
    EXPECT_EQ(html.find("<p>"), std::string::npos) << "the image's empty block is gone: " << html;
    // The image stands before the old content, and the cursor has kept its place between "a" and
    // "b".
    EXPECT_LT(html.find("<img"), html.find("a|b")) << html;
}

TEST(BodyBackgroundTest, TilesStartAtTheBodysCorner) {
    test::TLaidOutDocument doc(300, 200);
    doc.Host.Memo = false;
    doc.Host.MinimumHeight = 180;
    // A green tile with one red pixel in its corner: the red pixels on the surface show where the
    // tiles begin.
    doc.Host.Background = QImage(16, 16, QImage::Format_RGB32);
    doc.Host.Background.fill(QColor(0, 255, 0));
    doc.Host.Background.setPixel(0, 0, qRgb(255, 0, 0));
    doc.Host.Sheet.FindStyle("body")->SetDeclarations("background-image:url(\"tile.png\")");
    doc.Load("<p></p>", 200);
    // The body is 200 wide in a window of 300, which leaves 50 on either side. The height of 180
    // in 200 likewise gives a top of 10. The pixel checks below rest on these two numbers.
    ASSERT_EQ(doc.Body->Left(), 50);
    ASSERT_NE(doc.Body->BackgroundGraphic, nullptr);
    // The paragraph has to be transparent, or it would paint over the tiles.
    EXPECT_EQ(dynamic_cast<TpsBlockNode&>(*doc.Body->Child(0)).BackgroundColor(), pscTransparent);
    ASSERT_EQ(doc.Body->Top(), 10);
    doc.Host.Mgr.BeginPaintCanvas();
    doc.Host.Mgr.PaintAll();
    doc.Host.Mgr.EndPaintCanvas();
    const QImage& s = doc.Host.Surface;
    EXPECT_EQ(s.pixel(50, 10), qRgb(255, 0, 0));
    // One tile further in both directions: 50 + 16 = 66 and 10 + 16 = 26.
    EXPECT_EQ(s.pixel(66, 26), qRgb(255, 0, 0)) << "the next tile's corner";
    EXPECT_EQ(s.pixel(58, 10), qRgb(0, 255, 0));
    EXPECT_NE(s.pixel(49, 10), qRgb(0, 255, 0)) << "nothing left of the body";
    // The picture comes from the host, which was asked by the name in the style.
    EXPECT_NE(std::find(doc.Host.Log.begin(), doc.Host.Log.end(), "background tile.png"), doc.Host.Log.end());
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

// Tab and Shift+Tab between table cells, Backspace and Delete beside lists, checked through the
// chain's HTML and the host's log.
TEST_F(TextEditingTest, TabsListsAndPages) {
    struct TCase {
        const char* Name;
        const char* Before;
        int Code;
        const char* After;
        // Null means that the case has no log entry to check.
        const char* Logged = nullptr;
    };
    // A new row gets as many cells as the row left, goes directly behind it, and takes the cursor
    // in its first cell. At the start of a block outside a table, Tab hands the indent to the
    // host, so the HTML stays as it was and the log shows the request. The page keys fall back to
    // the document's ends when the host cannot scroll.
    const TCase cases[] = {
        {"Tab to the next cell", "<table><tr><td>a<!--c--></td><td>b</td></tr></table>", pscKeyTab,
         "<table><tr><td>a</td><td>|b</td></tr></table>", "deferred work"},
        {"Tab from a row's last cell",
         "<table><tr><td>a</td><td>b<!--c--></td></tr><tr><td>c</td></tr></table>", pscKeyTab,
         "<table><tr><td>a</td><td>b</td></tr><tr><td>|c</td></tr></table>"},
        {"Tab in the last cell makes a row", "<table><tr><td>a</td><td>b<!--c--></td></tr></table>",
         pscKeyTab, "<table><tr><td>a</td><td>b</td></tr><tr><td>|</td><td></td></tr></table>"},
        {"Shift+Tab to the previous cell", "<table><tr><td>a</td><td>b<!--c--></td></tr></table>",
         pscKeyShiftTab, "<table><tr><td>|a</td><td>b</td></tr></table>"},
        {"Shift+Tab to the previous row's last cell",
         "<table><tr><td>a</td><td>b</td></tr><tr><td><!--c-->c</td></tr></table>", pscKeyShiftTab,
         "<table><tr><td>a</td><td>|b</td></tr><tr><td>c</td></tr></table>"},
        {"Shift+Tab in the first cell stays", "<table><tr><td><!--c-->a</td></tr></table>", pscKeyShiftTab,
         "<table><tr><td>|a</td></tr></table>"},
        // Rows of templates: a stray "<tr>" leaves a row without cells, a spanning head cell a
        // first row with fewer cells than the next.
        {"Tab passes over a row without cells",
         "<table><tr><td>a</td><td>b<!--c--></td></tr><tr></tr><tr><td>c</td></tr></table>", pscKeyTab,
         "<table><tr><td>a</td><td>b</td></tr><tr></tr><tr><td>|c</td></tr></table>"},
        {"Tab before rows without cells makes a row", "<table><tr><td>a<!--c--></td></tr><tr></tr></table>",
         pscKeyTab, "<table><tr><td>a</td></tr><tr><td>|</td></tr><tr></tr></table>"},
        {"Tab to a cell the first row lacks",
         "<table><tr><td colspan=\"2\">a</td></tr><tr><td><!--c-->b</td><td>c</td></tr></table>", pscKeyTab,
         "<table><tr><td colspan=\"2\">a</td></tr><tr><td>b</td><td>|c</td></tr></table>"},
        {"Shift+Tab passes over a row without cells",
         "<table><tr></tr><tr><td>a</td></tr><tr></tr><tr><td><!--c-->c</td></tr></table>", pscKeyShiftTab,
         "<table><tr></tr><tr><td>|a</td></tr><tr></tr><tr><td>c</td></tr></table>"},
        {"Shift+Tab after only rows without cells stays",
         "<table><tr></tr><tr><td><!--c-->a</td></tr></table>", pscKeyShiftTab,
         "<table><tr></tr><tr><td>|a</td></tr></table>"},
        {"Tab at a block's start indents", "<p><!--c-->ab</p>", pscKeyTab, "<p>|ab</p>",
         "increase list indent 2"},
        {"Tab inside a block does nothing", "<p>a<!--c-->b</p>", pscKeyTab, "<p>a|b</p>"},
        {"Shift+Tab at a block's start outdents", "<p><!--c-->ab</p>", pscKeyShiftTab, "<p>|ab</p>",
         "decrease list indent"},
        {"Backspace at an item's start makes a paragraph", "<ul><li>x</li><li><!--c-->ab</li></ul>",
         pscKeyBackspace, "<ul><li>x</li></ul><p>|ab</p>"},
        {"Backspace in a nested item outdents", "<ul><li>x<ul><li><!--c-->ab</li></ul></li></ul>",
         pscKeyBackspace, "<ul><li>x<ul><li>|ab</li></ul></li></ul>", "decrease list indent"},
        {"Backspace in a block inside an item", "<ul><li><p><!--c-->ab</p></li></ul>", pscKeyBackspace,
         "<ul><li>|ab</li></ul>"},
        {"Delete in an empty p before a list", "<p><!--c--></p><ul><li>ab</li></ul>", pscKeyDelete,
         "<ul><li>|ab</li></ul>"},
        {"PgDn that cannot scroll goes to the end", "<p><!--c-->ab</p><p>cd</p>", pscKeyPageDown,
         "<p>ab</p><p>cd|</p>", "scroll to bottom"},
        {"PgUp that cannot scroll goes to the start", "<p>ab</p><p>cd<!--c--></p>", pscKeyPageUp,
         "<p>|ab</p><p>cd</p>", "scroll to top"},
    };
    for (const TCase& c : cases) {
        // The log is emptied per case, otherwise an entry from an earlier one could satisfy the
        // check.
        doc.Host.Log.clear();
        doc.Load(c.Before);
        Focus();
        Key(c.Code);
        EXPECT_EQ(doc.Html(), c.After) << c.Name;
        if (c.Logged) EXPECT_TRUE(doc.Host.Logged(c.Logged)) << c.Name;
    }
}

// PgDn and PgUp: the line at the caret's height after the page scroll takes the cursor at its x.
TEST_F(TextEditingTest, PagesMoveTheCursorByTheScrolledHeight) {
    doc.Load("<p>ab<!--c-->cd</p><p>abcd</p><p>abcd</p><p>abcd</p>");
    const int lineHeight = Line(0, 0).Height();
    // Each paragraph is one line, so two line heights lead from the first to the third paragraph,
    // at the x behind "ab".
    doc.Host.PageScroll = 2 * lineHeight;
    Focus();
    Key(pscKeyPageDown);
    EXPECT_EQ(doc.Html(), "<p>abcd</p><p>abcd</p><p>ab|cd</p><p>abcd</p>");
    Key(pscKeyPageUp, "", ssShift);
    auto chain = doc.Body->GetChunk(true);
    // Ten characters are enough: the cursor is back behind "ab" in the first line, and the marks
    // begin with "c" right after it. The tenth is the opening mark of the next letter.
    EXPECT_EQ(test::Describe(*chain, true).substr(0, 10), "<p>ab|*c**") << "Shift extends the selection";
    // A page beyond the last line: the next line takes it.
    doc.Host.PageScroll = 50 * lineHeight;
    // The reload-free restart drops the selection made above and takes the focus again before the
    // next page key.
    selection.ClearQuiet();
    Focus();
    Key(pscKeyPageDown);
    // No line lies 50 line heights below, so the cursor goes from the first line to the second
    // instead of staying put.
    EXPECT_EQ(doc.Html(), "<p>abcd</p><p>ab|cd</p><p>abcd</p><p>abcd</p>");
}

TEST_F(TextEditingTest, ListAndTableQueries) {
    doc.Load("<ul><li>a<ul><li>b</li></ul></li></ul><table><tr><td>c</td></tr></table>");
    std::vector<TpsTextNode*> lines;
    // Walks the tree in document order, so the lines come as "a", "b" and "c" and can be used by
    // index.
    std::function<void(TpsWindow&)> collect = [&](TpsWindow& w) {
        if (auto* line = dynamic_cast<TpsTextNode*>(&w)) lines.push_back(line);
        for (int i = 0; i < w.ChildCount(); ++i)
            collect(*w.Child(i));
    };
    collect(*doc.Body);
    ASSERT_EQ(lines.size(), 3u);
    // Sends a query straight to one line and returns both answers: the yes or no, and the window
    // found.
    auto ask = [](TpsTextNode* line, int code) {
        TpsMessage m(mkInternal, code, line);
        line->HandleMessage(m);
        return std::make_pair(m.BoolArg, m.ResultNode);
    };
    // The outer item counts as lying in a top list, the nested one does not, and a line in a table
    // is in no list at all.
    EXPECT_TRUE(ask(lines[0], pscLineInTopList).first);
    EXPECT_FALSE(ask(lines[1], pscLineInTopList).first) << "a nested list";
    EXPECT_FALSE(ask(lines[2], pscLineInTopList).first);
    EXPECT_FALSE(ask(lines[0], pscLineTable).first);
    auto [inTable, table] = ask(lines[2], pscLineTable);
    EXPECT_TRUE(inTable);
    // The table itself is returned, not the cell or row around the line; it is the body's second
    // child, after the list.
    EXPECT_EQ(table, doc.Body->Child(1));
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

// The smart-tag walk only reads a line: it runs in the background, and a save must not depend on
// how far it got; so does the question whether it is a line, which a press beside the text asks
// every node. Any other message drops the line's empty pairs at once, nested ones together,
// with one of the two blanks they stood between (two blanks in a row read back as one).
TEST_F(TextEditingTest, TheSmartTagWalkLeavesLinesAsTheyAre) {
    // The first line holds a nested empty pair between two blanks and another empty pair at its
    // end. The cursor is in the second paragraph, so the first line is not the focused one.
    doc.Load("<p>a <b><i></i></b> b<span></span></p><p>c<!--c--></p>");
    TpsSmartTagAnalysisBlock block;
    // The HTML is compared after each code, so a failure names the message that changed the line.
    for (int code : {pscIsBlock, pscSmartTagCollect, pscSmartTagPrepare, pscIsTextNode}) {
        TpsMessage walk(mkInternal, code, nullptr);
        walk.FreeAfterDispatch = false;
        walk.Data = &block;
        Line(0, 0).HandleMessage(walk);
        EXPECT_EQ(doc.Html(), "<p>a <b><i></i></b> b<span></span></p><p>c|</p>") << code;
    }
    TpsMessage other(mkInternal, pscRetakeCursor, nullptr);
    other.FreeAfterDispatch = false;
    Line(0, 0).HandleMessage(other);
    // Both pairs are gone, and of the two blanks that now met, one is left.
    EXPECT_EQ(doc.Html(), "<p>a b</p><p>c|</p>");
}

// After every message: a line the cursor left asks for a smart-tag check and loses the inline
// pairs left empty (the document-changed step is requested); Up and Down past the document's
// edge scroll to it.
TEST_F(TextEditingTest, ChecksAfterMessagesAndVerticalEdges) {
    // The cursor stands inside an empty bold pair. As long as it is there the pair has to stay,
    // since text typed next would go into it; the pair is dropped when the cursor moves to the
    // other line.
    doc.Load("<p>ab<b><!--c--></b></p><p>cd</p>");
    Focus();
    Key(pscKeyDown);
    EXPECT_EQ(doc.Html(), "<p>ab</p><p>cd|</p>");
    EXPECT_TRUE(doc.Host.Logged("smart-tag check"));
    EXPECT_TRUE(doc.Host.Logged("deferred 0")) << "the document changed";

    doc.Load("<p>ab<a name=\"x\"><!--c--></a></p><p>cd</p>");
    Focus();
    Key(pscKeyDown);
    // The anchor is empty as well, but its name is a link target, so removing it would change what
    // the document means.
    EXPECT_EQ(doc.Html(), "<p>ab<a name=\"x\"></a></p><p>cd|</p>") << "a named anchor stays";

    struct TCase {
        int Code;
        const char* Before;
        const char* Logged;
    };
    // With a single line there is no line above or below to go to: the cursor stays between the
    // letters, and the host is asked to scroll to the edge instead.
    for (const TCase& c : {TCase{pscKeyUp, "<p>a<!--c-->b</p>", "scroll to top"},
                           TCase{pscKeyDown, "<p>a<!--c-->b</p>", "scroll to bottom"}}) {
        doc.Host.Log.clear();
        doc.Load(c.Before);
        Focus();
        Key(c.Code);
        EXPECT_EQ(doc.Html(), "<p>a|b</p>");
        EXPECT_TRUE(doc.Host.Logged(c.Logged)) << c.Logged;
    }
    doc.Host.Log.clear();
    doc.Load("<p>ab</p><p>cd</p>");
    // This document has no cursor mark, so no line held the cursor before, and taking it up must
    // not start a check.
    Focus();
    EXPECT_FALSE(doc.Host.Logged("smart-tag check")) << "no line lost the cursor";
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

// A floating image stands in its line as an embedded node: the selection's mark reaches the image.
TEST_F(TextEditingTest, SelectionMarksReachFloatingImages) {
    doc.Host.Sheet.AddStyle("fl", true, true, "float:left");
    doc.Load("<p>a<img class=\"fl\" src=\"i\" width=\"20\" height=\"20\" />b</p>");
    TpsTextNode& line = Line(0, 0);
    TpsLineObjects& items = line.Items();
    // The image is not among the characters, although it stands between them in the document.
    ASSERT_EQ(items.CharCount(), 2);
    // The ends are "a" and "b", so the image is selected merely by lying between them.
    selection.Apply({{&line, static_cast<int>(items.CharItem(0).Element->Id)},
                     {&line, static_cast<int>(items.CharItem(1).Element->Id)}});
    auto chain = doc.Body->GetChunk(true);
    EXPECT_NE(test::Describe(*chain, true).find("*<img"), std::string::npos) << test::Describe(*chain, true);
    // Clear has to take the marks off the elements again, whereas ClearQuiet, used after a reload,
    // just forgets the selection. The chain is fetched anew to see the result.
    selection.Clear(true);
    chain = doc.Body->GetChunk(true);
    EXPECT_EQ(test::Describe(*chain, true).find("*<img"), std::string::npos) << test::Describe(*chain, true);
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

// A link's characters carry a hint area with its href, as the host allows; a right click on them
// shows the link menu at the click, elsewhere it counts as a click on the text; either ends an
// image selection.
TEST_F(TextEditingTest, LinkHintsAndTheLinkMenu) {
    doc.Load("<p>ab <a href=\"http://x\">link</a></p>");
    TpsTextNode& line = Line(0, 0);
    // Without the blank the indices are a 0, b 1 and l 2, so these are the first character of the
    // link and one of the plain text.
    const TpsLineItem& l = line.Items().CharItem(2);
    const TpsLineItem& a = line.Items().CharItem(0);
    ASSERT_NE(line.HintAreaAt({l.X + 1, l.Y + 2}), nullptr);
    EXPECT_EQ(line.HintAreaAt({l.X + 1, l.Y + 2})->Text(), "http://x");
    EXPECT_EQ(line.HintAreaAt({a.X + 1, a.Y + 2}), nullptr) << "not over plain text";
    EXPECT_TRUE(doc.Host.Logged("link hint http://x"));

    struct TCase {
        int X;
        std::string Logged;
    };
    // The menu is placed in screen coordinates: the test host adds 1000 to x and 500 to y, so a
    // click at y 5 is logged as 505.
    for (const TCase& c : {TCase{l.X + 1, "link menu " + std::to_string(1000 + l.X + 1) + ",505"},
                           TCase{a.X + 1, "text clicked"}}) {
        doc.Host.Log.clear();
        // Both press and release are sent, as for a real click, and both carry the right button.
        for (int code : {pscMouseDown, pscMouseUp}) {
            auto m = TpsMessage::Create(mkMouse, code, &line);
            m->SetPosition(c.X, 5);
            m->Buttons = std::make_unique<TpsMouseButtons>();
            m->Buttons->Right = true;
            m->Shift = ssRight;
            doc.Host.Mgr.PostAndProcess(std::move(m));
        }
        EXPECT_TRUE(doc.Host.Logged(c.Logged)) << c.Logged;
        // The two reactions exclude each other: a click on the link must not count as a text
        // click, nor the other way round.
        EXPECT_FALSE(doc.Host.Logged(c.Logged == "text clicked" ? "link menu" : "text clicked"));
        EXPECT_TRUE(doc.Host.Logged("end image selection")) << "a selected image is unselected first";
    }
    // The document was loaded without a cursor, so a bar in the HTML can only come from the
    // clicks.
    EXPECT_NE(doc.Html().find('|'), std::string::npos) << "the cursor followed the click";

    // The host is asked while the lines are laid out, so the refusal has to be set before Load.
    // The point (2, 2) would lie on the link's first letter.
    doc.Host.ShowLinkHints = false;
    doc.Load("<p><a href=\"http://x\">link</a></p>");
    EXPECT_EQ(Line(0, 0).HintAreaAt({2, 2}), nullptr) << "the host refused";
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

// 820 wraps each selected run in the new tag: a pair right around the run goes inside, and inline
// styles inside lose the declarations the new tag sets.
TEST_F(TextEditingTest, WrappingMergesInlineStyles) {
    struct TCase {
        const char* Name;
        const char* Before;
        const char* After;
    };
    // The new tag sets the colour, so a red colour inside is dropped and the blue one applies. A
    // span with bold left over stays inside the new one, a span without any style left is removed,
    // and a tag such as "b" keeps its own meaning and loses just the style attribute.
    const TCase cases[] = {
        {"the pair around the run keeps what the new tag does not set",
         "<p><!--c-->x <span style=\"color:red;font-weight:bold\">ab</span> y</p>",
         "<p>|x <span style=\"color:blue\"><span style=\"font-weight:bold\">ab</span></span> y</p>"},
        {"a pair of the same name with nothing left goes",
         "<p><!--c-->x <span style=\"color:red\">ab</span> y</p>",
         "<p>|x <span style=\"color:blue\">ab</span> y</p>"},
        {"another tag only loses its style", "<p><!--c-->x <b style=\"color:red\">ab</b> y</p>",
         "<p>|x <span style=\"color:blue\"><b>ab</b></span> y</p>"},
    };
    for (const TCase& c : cases) {
        doc.Load(c.Before);
        TpsTextNode& line = Line(0, 0);
        TpsLineObjects& items = line.Items();
        // Item 0 is the "x", so items 1 and 2 are the "a" and "b" inside the inline tag.
        selection.Apply({{&line, static_cast<int>(items.CharItem(1).Element->Id)},
                         {&line, static_cast<int>(items.CharItem(2).Element->Id)}});
        TpsWindowManager& mgr = doc.Host.Mgr;
        // The messages are queued together and run in this order: the wrap works between the
        // unpacking and the new layout, so it must not be moved in front of the first or behind
        // the second.
        for (int code : {pscNoOperation1, pscUnpack, pscWrapSelectionMerging, pscRelayout, pscNoOperation2}) {
            auto m = test::Internal(code);
            if (code == pscWrapSelectionMerging) {
                // The opening tag travels as text; the closing one is added by the handler around
                // the run.
                m->Text = "<span style=\"color:blue\">";
                m->Flags.SetFlag(1, true);
            }
            mgr.Post(std::move(m));
        }
        mgr.ProcessMessages();
        EXPECT_EQ(doc.Html(), c.After) << c.Name;
        // The next Load replaces the lines, so the selection has to forget them without visiting
        // them.
        selection.ClearQuiet();
    }
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

// Up (Down) in a nested table with nothing beside the table in its cell: a new line with a
// filler NBSP before (after) the table takes the cursor.
TEST_F(TextEditingTest, UpAndDownLeaveANestedTable) {
    struct TCase {
        int Code;
        const char* After;
    };
    // The outer cell holds nothing but the inner table, so there is no line to go to. A line made
    // behind it for Down, or before it for Up, gives the cursor a place, and the filler, shown as
    // a tilde, gives that line content.
    for (const TCase& c :
         {TCase{pscKeyDown, "<table><tr><td><table><tr><td>ab</td></tr></table>|~</td></tr></table>"},
          TCase{pscKeyUp, "<table><tr><td>|~<table><tr><td>ab</td></tr></table></td></tr></table>"}}) {
        doc.Load("<table><tr><td><table><tr><td>a<!--c-->b</td></tr></table></td></tr></table>");
        Focus();
        Key(c.Code);
        EXPECT_EQ(doc.Html(), c.After) << c.Code;
    }
    // Back into the table: the line made for the cursor goes with its filler.
    Key(pscKeyDown);
    EXPECT_EQ(doc.Html().find('~'), std::string::npos) << doc.Html();
    // The last cell to open is the inner one. If the first cell with the cursor at its start is
    // also the last cell, the cursor is back in the nested table.
    EXPECT_EQ(doc.Html().find("<td>|"), doc.Html().rfind("<td>")) << doc.Html();
    // A line beside the nested table in the same cell takes the cursor as usual.
    for (int code : {pscKeyDown, pscKeyUp}) {
        doc.Load("<table><tr><td>xy<table><tr><td>a<!--c-->b</td></tr></table>xy</td></tr></table>");
        Focus();
        Key(code);
        EXPECT_EQ(doc.Html().find('~'), std::string::npos) << doc.Html();
    }
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

// The analysis messages: collecting a block's lines (text, fingerprint), marking a character
// range once, clearing, the fragment text and range; a right click on a mark opens its menu.
TEST_F(TextEditingTest, SmartTagAnalysisMessages) {
    doc.Load("<p>ACME and ACME</p>");
    TpsTextNode& line = Line(0, 0);
    TpsWindow& block = *line.Parent();
    TpsSmartTagAnalysisBlock analysis;
    // The block passes the message to its lines, and each adds its text and itself to the
    // structure behind Data, which has to outlive the call.
    TpsMessage collect(mkInternal, pscSmartTagCollect, nullptr);
    collect.FreeAfterDispatch = false;
    collect.Data = &analysis;
    block.BroadcastToChildren(collect);
    EXPECT_EQ(analysis.Text, "ACME and ACME");
    ASSERT_EQ(analysis.Lines.size(), 1u);
    EXPECT_EQ(analysis.Lines[0].second, &line);
    // The block has a single line, so its id equals the fingerprint of that line's characters.
    EXPECT_EQ(analysis.AnalysisId, line.LineChain()->CharacterFingerprint());

    // Marks the characters from one position to another, both included. Positions count from 1 and
    // include blanks, unlike the item indices: in "ACME and ACME" the second word is 10 to 13.
    auto mark = [&](int from, int to, int id) {
        auto m = TpsMessage::Create(mkInternal, pscSmartTagMark, &line);
        m->SetParam(1, from);
        m->SetParam(2, to);
        m->IntArg = id;
        m->BoolArg4 = 3;
        doc.Host.Mgr.PostAndProcess(std::move(m));
    };
    // Asks the lines for the text marked with an id. An id that no character carries leaves the
    // text empty, which is how the tests below see that a mark was refused.
    auto text = [&](int id) {
        TpsMessage m(mkInternal, pscSmartTagText, nullptr);
        m.FreeAfterDispatch = false;
        m.IntArg = id;
        block.BroadcastToChildren(m);
        return m.Text;
    };
    // The order matters: the range 4 to 6 is refused because position 4, the "E", already belongs
    // to the first mark. The text has 13 characters, so 11 to 14 reaches beyond its end and is
    // refused as a whole; id 9 is then still free for the valid range.
    mark(1, 4, 7);   // the first "ACME"
    mark(4, 6, 8);   // overlaps a mark: nothing
    mark(11, 14, 9); // the last position does not exist: nothing
    mark(10, 13, 9);
    EXPECT_EQ(text(7), "ACME");
    EXPECT_EQ(text(8), "");
    EXPECT_EQ(text(9), "ACME");
    // The 3 passed in the message is stored as it is in each marked character.
    EXPECT_EQ(line.Items().CharItem(0).Element->SmartTagFlag, 3) << "the flag is the handler's key";

    TpsSmartTagRangeData range;
    TpsMessage find(mkInternal, pscSmartTagRange, nullptr);
    find.FreeAfterDispatch = false;
    find.IntArg = 9;
    find.Data = &range;
    block.BroadcastToChildren(find);
    // Both ends are needed below, so a missing range stops the test here.
    ASSERT_NE(range.First, nullptr);
    EXPECT_EQ(range.First->Char, U'A');
    EXPECT_EQ(range.Last->Char, U'E');

    // A right click inside the second mark: its menu with the text, nothing for the link.
    doc.Host.SmartTagColor = 0x0000FF;
    // Items leave out blanks, so index 10 is the "E" that closes the second word and lies inside
    // the mark with id 9.
    const TpsLineItem& item = line.Items().CharItem(10);
    doc.Host.Log.clear();
    auto right = TpsMessage::Create(mkMouse, pscMouseDown, &line);
    right->SetPosition(item.X + 1, 5);
    right->Buttons = std::make_unique<TpsMouseButtons>();
    right->Buttons->Right = true;
    doc.Host.Mgr.PostAndProcess(std::move(right));
    bool shown = false;
    // Only the start of the entry is compared, the id and the marked text; the rest of it is left
    // open.
    for (const std::string& e : doc.Host.Log)
        shown |= e.starts_with("smart-tag menu 9 ACME ");
    EXPECT_TRUE(shown);

    // Prepare with 0 clears every mark.
    TpsMessage prepare(mkInternal, pscSmartTagPrepare, nullptr);
    prepare.FreeAfterDispatch = false;
    block.BroadcastToChildren(prepare);
    // The joined texts are empty only if both marks are gone.
    EXPECT_EQ(text(7) + text(9), "");
}

} // namespace
} // namespace vorn
