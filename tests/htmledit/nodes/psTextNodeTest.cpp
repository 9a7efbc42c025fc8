// Text lines: golden geometry of small documents (breaks and item x), line breaking against
// QTextLayout's wrapping, editing by messages on a laid-out tree, painting samples on the
// surface, and selection and caret through mouse messages.

#include "htmledit/nodes/psTextNode.h"

#include <QFont>
#include <QTextLayout>
#include <gtest/gtest.h>

#include <random>

#include "htmledit/base/psStrings.h"
#include "htmledit/nodes/psCaret.h"
#include "htmledit/nodes/psTextSelection.h"
#include "platform/ui/Fonts.h"
#include "tests/htmledit/nodes/BlockLayoutSupport.h"

namespace vorn {
namespace {

// The words of a line with the x of their first character; a line break as "<br>".
std::string LineText(TpsTextNode& line) {
    std::string out;
    TpsLineObjects& items = line.Items();
    for (int i = 0; i < items.Count(); ++i) {
        const TpsLineItem& item = items.Item(i);
        if (item.Kind != likChar) {
            out += " [img@" + std::to_string(item.X) + "]";
            continue;
        }
        if (item.WordStart) out += " " + std::to_string(item.X) + ":";
        out += item.Element->Char == 0xA0 ? std::string("~") : CharToUtf8(item.Element->Char);
    }
    if (line.LineChain() && line.LineChain()->FindTagOfCode(tcBr, true, nullptr)) out += " <br>";
    return out;
}

void DumpLines(TpsWindow& window, std::ostream& out, int depth = 0) {
    out << std::string(static_cast<size_t>(depth) * 2, ' ') << test::ClassName(window) << ' '
        << window.AbsoluteLeft() << ',' << window.AbsoluteTop() << ' ' << window.Width() << 'x'
        << window.Height();
    if (window.Flags.GetFlag(wfFloating)) out << " float";
    if (auto* line = dynamic_cast<TpsTextNode*>(&window)) out << " |" << LineText(*line);
    out << '\n';
    for (int i = 0; i < window.ChildCount(); ++i)
        DumpLines(*window.Child(i), out, depth + 1);
}

class TextNodeTest : public ::testing::Test {
protected:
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
    TpsTextNode& Line(int block, int line) {
        return dynamic_cast<TpsTextNode&>(*doc.Body->Child(block)->Child(line));
    }
    test::TLaidOutDocument doc;
    TpsTextSelection selection{doc.Host};
    TpsCaret caret{doc.Host};
};

TEST_F(TextNodeTest, GoldenLineBreaks) {
    struct TCase {
        const char* Name;
        const char* Html;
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
         "<p style=\"text-align:justify\">abcdefghijklmnop qrs</p>"},
        {"centred and right",
         "<p style=\"text-align:center\">mid dle</p><p style=\"text-align:right\">right</p>"},
        {"empty p and empty line heights", "<p></p><p> </p><p><br /></p><p>x<br /></p>"},
        {"letter- and word-spacing, inline styles",
         "<p><span style=\"letter-spacing:-1px\">tight</span> <span style=\"letter-spacing:3px\">wide</span> "
         "<b>bold</b> <span style=\"font-size:30px\">Big</span> small</p>"},
    };
    std::ostringstream dump;
    for (const TCase& c : cases) {
        doc.Host.MaxWord = c.MaxWord;
        doc.Load(c.Html);
        dump << c.Name << "\n" << Dump();
    }
    test::ExpectGolden("text_line_breaks.txt", dump.str());
}

TEST_F(TextNodeTest, TheFirstCharacterIsPlacedInANarrowerBlock) {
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
    std::mt19937 random(20261214);
    TFontSpec spec;
    spec.Name = "DejaVu Sans Mono";
    spec.PixelHeight = 14;
    const QFont font = MakeQFont(spec);
    const TTextMeasure measure(font);
    int compared = 0;
    for (int round = 0; round < 40; ++round) {
        std::string text;
        const int words = 5 + static_cast<int>(random() % 40);
        for (int w = 0; w < words; ++w) {
            if (w) text += ' ';
            const int length = 1 + static_cast<int>(random() % 12);
            for (int i = 0; i < length; ++i)
                text += static_cast<char>('a' + random() % 26);
        }
        // Every word fits the block.
        const int width = 12 * measure.CharWidth('a') + static_cast<int>(random() % 400);
        test::TLaidOutDocument sized(width, 400);
        sized.Host.Sheet.FindStyle("body")->SetDeclarations("font-family:DejaVu Sans Mono;font-size:14px");
        sized.Load("<p>" + text + "</p>");
        std::vector<std::string> ours;
        TpsWindow& p = *sized.Body->Child(0);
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
            std::string part =
                text.substr(static_cast<size_t>(line.textStart()), static_cast<size_t>(line.textLength()));
            while (!part.empty() && part.back() == ' ')
                part.pop_back();
            theirs.push_back(part);
        }
        layout.endLayout();
        EXPECT_EQ(ours, theirs) << "width " << width << ": " << text;
        compared += ours.size() > 1 ? 1 : 0;
    }
    EXPECT_GT(compared, 20) << "most texts take several lines";
}

} // namespace
} // namespace vorn
