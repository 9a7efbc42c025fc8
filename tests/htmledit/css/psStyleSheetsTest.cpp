// Styles and CSS attributes: value grammars, shorthands, write-back of what the typed model cannot
// hold, the sheet and its compiled-in default rules (checked with tinycss2).

#include "htmledit/css/psStyleSheets.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/htmledit/HtmlOracle.h"

namespace vorn {
namespace {

// The declarations a style writes for the given ones.
std::string Written(std::string_view declarations) {
    // Known properties come first and unknown ones after them, so the result need not follow the
    // order of the input: "colr: red; color: blue" gives "color:blue;colr:red;".
    TpsStyle style(0, declarations);
    return style.GetDeclarations() + style.GetUnknownDeclarations();
}

// Throws when the style lacks the attribute, so that a property which was not stored fails the
// test with an exception instead of a null dereference.
const TpsCSSAttribute& Attr(TpsStyle& style, int id) {
    const TpsCSSAttribute* a = style.Attributes.GetAttribute(id);
    if (!a) throw std::runtime_error("attribute missing");
    return *a;
}

TEST(psStyleSheetsTest, PropertyTable) {
    // Names are found whatever their case. A name outside the table gives -1, and line-height is
    // such a one: later tests rely on it being kept as an unknown property.
    EXPECT_EQ(CssAttributeIds().IndexOfName("Background-Color"), ciBackgroundColor);
    EXPECT_EQ(CssAttributeIds().IndexOfName("background-image"), ciBackgroundImage);
    EXPECT_EQ(CssAttributeIds().IndexOfName("line-height"), -1);
    EXPECT_EQ(CssAttributeIds().GetName(ciValign), "valign");
}

TEST(psStyleSheetsTest, Lengths) {
    // Inches convert at 96 pixels: 0.19 * 96 = 18.24 gives 18. Halves round to the even neighbour,
    // so 1.5px and 2.5px both give 2. Points and em are not converted here: 10pt gives 10 and 1em
    // gives 1. Percentages and keywords count as 0 pixels, and only their text keeps the meaning.
    struct Case {
        std::string Value;
        int Pixels;
        std::string Text; // as written back
    } cases[] = {
        {"10px", 10, "10px"},       {"0", 0, "0px"},
        {"-5PX", -5, "-5px"},       {"0.19in", 18, "0.19in"},
        {"1in", 96, "1.00in"},      {"50%", 0, "50%"},
        {"auto", 0, "auto"},        {"10pt", 10, "10pt"},
        {"1.5px", 2, "1.5px"},      {"2.5px", 2, "2.5px"},
        {"0.125in", 12, "0.125in"}, {"1em", 1, "1em"},
        {"inherit", 0, "inherit"},
    };
    for (const Case& c : cases) {
        TpsStyle style(0, "width: " + c.Value);
        // The cast to a reference throws std::bad_cast if width is ever stored as another
        // attribute type, so a change of type cannot pass unnoticed.
        const auto& a = dynamic_cast<const TpsCSSLengthAttribute&>(Attr(style, ciWidth));
        EXPECT_EQ(a.Pixels(), c.Pixels) << c.Value;
        EXPECT_EQ(a.GetValueText(), c.Text) << c.Value;
    }
}

TEST(psStyleSheetsTest, FontSizes) {
    // Unit is 1 for points and 0 in the other rows. PixelHeight works from the rounded Size, not
    // from the text: 10.5pt rounds to the even 10, and 10 * 96 / 72 = 13.3 gives 13, where 10.5
    // itself would give 14. Likewise 11.5pt becomes 12 and then 16. The sizes 1.5em and small are
    // not resolved but read as 12, with their text kept for writing.
    struct Case {
        std::string Value;
        int Size;
        uint8_t Unit;
        int PixelHeight;
        std::string Text;
    } cases[] = {
        {"12pt", 12, 1, 16, "12pt"},     {"18PX", 18, 0, 18, "18px"},     {"1.5em", 12, 0, 12, "1.5em"},
        {"10.5pt", 10, 1, 13, "10.5pt"}, {"11.5pt", 12, 1, 16, "11.5pt"}, {"0.5in", 48, 0, 48, "0.5in"},
        {"small", 12, 0, 12, "small"},
    };
    for (const Case& c : cases) {
        TpsStyle style(0, "font-size: " + c.Value);
        const auto& a = dynamic_cast<const TpsCSSFontSizeAttribute&>(Attr(style, ciFontSize));
        EXPECT_EQ(a.Size, c.Size) << c.Value;
        EXPECT_EQ(a.Unit, c.Unit) << c.Value;
        EXPECT_EQ(a.PixelHeight(), c.PixelHeight) << c.Value;
        EXPECT_EQ(a.GetValueText(), c.Text) << c.Value;
    }
}

TEST(psStyleSheetsTest, KeywordsAndColours) {
    // Value is 64 bits wide because 0xFF00000F does not fit a signed 32-bit int. Colours hold red
    // in the lowest byte: #abc widens to #aabbcc and is stored as 0x00CCBBAA. What the model
    // cannot hold, such as rgb(256,0,0) or inherit, becomes clNone but is written back as given,
    // and font-weight 700 likewise reads as 0 yet keeps its text. An empty background-color reads
    // as white.
    struct Case {
        std::string Declaration;
        int Id;
        int64_t Value;
        std::string Written;
    } cases[] = {
        {"border-style: wavy", ciBorderStyle, 4, "border-style:wavy;"},
        {"border-style: Dotted", ciBorderStyle, 2, "border-style:dotted;"},
        {"text-align: middle", ciTextAlign, 1, "text-align:middle;"},
        {"text-align: CENTER", ciTextAlign, 2, "text-align:center;"},
        {"list-style-type: none", ciListStyleType, 0, "list-style-type:none;"},
        {"list-style-type: square", ciListStyleType, 3, "list-style-type:square;"},
        {"float: right", ciFloat, 2, "float:right;"},
        {"font-weight: bold", ciFontWeight, 1, "font-weight:bold;"},
        {"font-weight: 700", ciFontWeight, 0, "font-weight:700;"},
        {"font-style: italic", ciFontStyle, 1, "font-style:italic;"},
        {"color: RGB(255, 0, 0)", ciColor, 0x000000FF, "color:red;"},
        {"color: rgb(256,0,0)", ciColor, clNone, "color:rgb(256,0,0);"},
        {"color: inherit", ciColor, clNone, "color:inherit;"},
        {"color: #abc", ciColor, 0x00CCBBAA, "color:#aabbcc;"},
        {"background-color:", ciBackgroundColor, 0x00FFFFFF, "background-color:white;"},
        {"border-color: ButtonFace", ciBorderColor, 0xFF00000F, "border-color:buttonface;"},
    };
    for (const Case& c : cases) {
        TpsStyle style(0, c.Declaration);
        EXPECT_EQ(Attr(style, c.Id).IntValue(), c.Value) << c.Declaration;
        EXPECT_EQ(style.GetDeclarations(), c.Written) << c.Declaration;
    }
}

TEST(psStyleSheetsTest, MarginAndPaddingShorthands) {
    // Layout reads the whole value on every side, blanks removed ("010px")...
    TpsStyle style(0, "margin: 0 10px");
    for (int id : {ciMarginTop, ciMarginBottom, ciMarginLeft, ciMarginRight})
        EXPECT_EQ(GetLengthValue(style.Attributes, id), 10) << id;
    // ...and the rule is written back as it was given, not as "margin:10px".
    EXPECT_EQ(style.GetDeclarations(), "margin:0 10px;");
    // Equal sides fold into one shorthand. Once margin-left differs, the four sides are written
    // separately, in the order top, bottom, left, right. A single plain length is normalised, so
    // "padding: 0" becomes 0px, while a value of several parts keeps its text. Margin is written
    // before padding, whatever the order of the input.
    struct Case {
        std::string Declarations, Written;
    } cases[] = {
        {"margin: 5px", "margin:5px;"},
        {"margin-top: 5px; margin-bottom: 6px", "margin-top:5px;margin-bottom:6px;"},
        {"margin: 1px 2px 3px 4px", "margin:1px 2px 3px 4px;"},
        {"margin: 1px 2px 3px", "margin:1px 2px 3px;"},
        {"margin: 0 auto", "margin:0 auto;"},
        {"margin: 5px; margin-left: 7px",
         "margin-top:5px;margin-bottom:5px;margin-left:7px;margin-right:5px;"},
        {"padding: 0", "padding:0px;"},
        {"padding: 2px 4px; margin: 3%", "margin:3%;padding:2px 4px;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Written(c.Declarations), c.Written) << c.Declarations;
}

TEST(psStyleSheetsTest, BorderShorthands) {
    // One shorthand is spread over four width attributes, one style and one colour. It is not
    // joined again on writing: border then carries the width alone, with colour and style as
    // properties of their own.
    TpsStyle style(0, "border: 1px ridge red");
    for (int id : {ciBorderTopWidth, ciBorderBottomWidth, ciBorderLeftWidth, ciBorderRightWidth})
        EXPECT_EQ(GetLengthValue(style.Attributes, id), 1);
    EXPECT_EQ(Attr(style, ciBorderStyle).IntValue(), 7);
    EXPECT_EQ(Attr(style, ciBorderColor).IntValue(), 0x000000FF);
    EXPECT_EQ(style.GetDeclarations(), "border:1px;border-color:red;border-style:ridge;");
    // A keyword width such as thin survives as text. For border-left only the width is tied to the
    // side; the style lands in the common border-style, so "2px dashed" on the left writes
    // border-style for the whole box.
    struct Case {
        std::string Declarations, Written;
    } cases[] = {
        {"border: 0px none black", "border:0px;border-color:black;"}, // "none" sets nothing
        {"border: thin solid", "border:thin;border-style:solid;"},
        {"border: 1px solid #ccc", "border:1px;border-color:#cccccc;border-style:solid;"},
        {"border-left: 2px dashed", "border-left-width:2px;border-style:dashed;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Written(c.Declarations), c.Written) << c.Declarations;
}

TEST(psStyleSheetsTest, UnknownPropertiesAndInvalidValues) {
    TpsStyle style(0, "");
    // Setting an unknown property by name throws, whereas the same name inside the declarations
    // given to the constructor is kept among the unknown ones, as the next check shows.
    EXPECT_THROW(style.SetAttributeAsString("colr", "red"), EpsHtmlEditCssParserUnknownAttributeException);
    EXPECT_EQ(Written("colr: red; color: blue"), "color:blue;colr:red;");
    EXPECT_EQ(Written("line-height: 1.5;\n  font-weight : bold ;"), "font-weight:bold;line-height:1.5;");
    style.AddUnknownAttribute("X-A", "1");
    // An empty value removes the entry, and the name is matched without regard to case, so this
    // call undoes the one before it.
    style.AddUnknownAttribute("x-a", "");
    EXPECT_TRUE(style.Unknown().empty());
    // A typical inline style of a received newsletter keeps its meaning when written back.
    EXPECT_EQ(Written("margin:0 auto; width:50%; font-size:1.2em; color:inherit; line-height:1.5; "
                      "font-family: Arial, sans-serif"),
              "margin:0 auto;font-family:Arial, sans-serif;font-size:1.2em;width:50%;color:inherit;"
              "line-height:1.5;");
}

TEST(psStyleSheetsTest, StyleOperations) {
    TpsStyle a(0, "color: red; margin: 5px"), b(0, "color: red; margin: 6px; font-weight: bold");
    EXPECT_FALSE(a.Equals(b));
    // The result holds what the second text has and the first lacks or gives another value. The
    // equal colour drops out, while the differing margin and the new font-weight stay.
    EXPECT_EQ(DeclarationsDifference("color:red;margin:5px", "color:red;margin:6px;font-weight:bold"),
              "margin:6px;font-weight:bold;");
    // Drops from b whatever a holds with the same value. The colour goes, because it is red in
    // both.
    b.RemoveEqualAttributes(a);
    EXPECT_FALSE(b.Attributes.HasAttribute(ciColor));
    // With no text-align set, 0 is returned.
    EXPECT_EQ(a.TextAlign(), 0);
    a.SetTextAlign(3);
    EXPECT_EQ(a.TextAlign(), 3);
    // Works for text-align, which SetTextAlign has just put into the style. The same call for
    // float, which this style does not hold, raises EpsAssertionFailure.
    a.SetAttributeValue(ciTextAlign, 2);
    EXPECT_EQ(a.TextAlign(), 2);
    EXPECT_THROW(a.SetAttributeValue(ciFloat, 1), EpsAssertionFailure);
    TpsStyle image(0, "background-image: url(\"a.gif\")");
    // The string comes back with url( ) and its quotes, not as the bare file name.
    EXPECT_EQ(image.GetStringAttribute(ciBackgroundImage), "url(\"a.gif\")");
    auto copy = CopyStyle(a);
    EXPECT_TRUE(copy->Equals(a));
    // Equal margins of different sides are equal lengths.
    EXPECT_TRUE(Attr(a, ciMarginTop).Equals(Attr(a, ciMarginLeft)));
}

// Inline styles are written back as they were written; an edit rewrites only what it changed.
TEST(psStyleSheetsTest, InlineDeclarationsAsWritten) {
    // Each case reads Declarations, applies Edit and compares the inline text. An empty Edit shows
    // what reading alone changes: names are lowered and outer blanks dropped, but the value
    // #00FF00 keeps its capitals.
    struct TCase {
        const char* Declarations;
        std::function<void(TpsStyle&)> Edit;
        const char* Expected;
    };
    // An edited known property stays in its place, a new one goes to the end, and a changed
    // unknown one moves to the end as well. For the margin case the sides come from the text "0
    // 10px": top becomes 5px, right is 10px, bottom 0 and left 10px. Left equals right and is left
    // out, which gives "5px 10px 0".
    const TCase cases[] = {
        {"background:#ff0000; line-height:20px; COLOR: #00FF00 ; display:block", [](TpsStyle&) {},
         "background:#ff0000;line-height:20px;color:#00FF00;display:block;"},
        // Both of a repeated property stay (a fallback before a newer value).
        {"background:#fff; background:linear-gradient(#fff, #eee); color:lime; color:rgb(0, 255, 0)",
         [](TpsStyle&) {},
         "background:#fff;background:linear-gradient(#fff, #eee);color:lime;color:rgb(0, 255, 0);"},
        // A semicolon inside brackets or quotes belongs to the value.
        {"background-image:url(data:image/png;base64,AAAA); font-family:\"a;b\", serif; x:1",
         [](TpsStyle&) {},
         "background-image:url(data:image/png;base64,AAAA);font-family:\"a;b\", serif;x:1;"},
        {"color:red; mso-line-height-rule:exactly; text-align:left", [](TpsStyle& s) { s.SetTextAlign(3); },
         "color:red;mso-line-height-rule:exactly;text-align:right;"},
        {"color:red; width:50%", [](TpsStyle& s) { s.SetAttributeAsString("color", "#00ff00"); },
         "color:#00ff00;width:50%;"},
        {"width:50%", [](TpsStyle& s) { s.SetAttributeAsString("color", "lime"); },
         "width:50%;color:#00ff00;"},
        // One side of a shorthand changed: the sides are written together where the shorthand stood.
        {"margin:0 10px; color:red", [](TpsStyle& s) { s.SetAttributeAsString("margin-top", "5px"); },
         "margin:5px 10px 0;color:red;"},
        {"float:left; border-radius:4px", [](TpsStyle& s) { s.Attributes.DeleteAttribute(ciFloat); },
         "border-radius:4px;"},
        {"border-radius:4px; color:red", [](TpsStyle& s) { s.AddUnknownAttribute("border-radius", "8px"); },
         "color:red;border-radius:8px;"},
    };
    for (const TCase& c : cases) {
        TpsStyle style(0, c.Declarations);
        c.Edit(style);
        EXPECT_EQ(style.GetInlineDeclarations(), c.Expected) << c.Declarations;
        // A copy has to give the same text after the edit too, so CopyStyle must carry over the
        // order and spelling of the declarations, the unknown ones included. Copying the typed
        // attributes alone would break this.
        EXPECT_EQ(CopyStyle(style)->GetInlineDeclarations(), c.Expected) << c.Declarations;
    }
    // Unknown properties count for equality and go with equal ones of another style.
    TpsStyle a(0, "color:red; border-radius:4px"), b(0, "color:red; border-radius:8px");
    // The two styles differ in border-radius alone, which the typed model does not know.
    EXPECT_FALSE(a.Equals(b));
    EXPECT_EQ(DeclarationsDifference("color:red; mso-hide:all", "color:red; mso-hide:all; x-a:1; width:50%"),
              "x-a:1;width:50%;");
}

TEST(psStyleSheetsTest, RuleTexts) {
    TpsStyle p(0, "color: red; margin: 5px; x-y: z");
    // The constructor takes only an id and declarations, so the selector that GetCssText writes
    // before the brace has to be set separately.
    p.Name = "p";
    EXPECT_EQ(p.GetCssText(), "p { margin:5px;color:red;x-y:z; }");
    // With all three flags on, the braces and each declaration stand on lines of their own,
    // declarations are indented by two blanks, and lines end in CR LF. Without them the rule fits
    // on one line.
    p.MultiLine = p.LineBreaks = p.Indent = true;
    EXPECT_EQ(p.GetCssText(), "p\r\n{\r\n  margin:5px;\r\n  color:red;\r\n  x-y:z;\r\n}");
    // Without declarations no text is written at all, not even a pair of braces.
    TpsStyle empty(0, "");
    EXPECT_EQ(empty.GetCssText(), "");
}

TEST(psStyleSheetsTest, SheetStyles) {
    TpsStyleSheet sheet;
    // A new sheet already holds an internal empty style under id 0. It shows up in the ids but not
    // in the written text.
    EXPECT_EQ(sheet.InternalEmptyId(), 0);
    EXPECT_EQ(sheet.GetCssText(), "");
    const int p = sheet.AddStyle("P", false, true, "color: red");
    // The name is already there in another case, so the existing id is returned and the new
    // declarations are ignored: the colour stays red. Code that wants to change a style must use
    // SetStyleAttribute instead.
    EXPECT_EQ(sheet.AddStyle("p", false, true, "color: blue"), p);
    EXPECT_EQ(sheet.Styles(p).GetDeclarations(), "color:red;");
    // The second argument makes this a class style, stored as ".P" and therefore distinct from the
    // element style of the same name.
    const int pClass = sheet.AddStyle("P", true, true, "");
    EXPECT_NE(pClass, p);
    EXPECT_EQ(sheet.IndexOfName(".P"), pClass);
    EXPECT_EQ(sheet.GetStyle(99), nullptr);
    // Three ids are in use by now: 0 for the internal empty style, then p and pClass.
    EXPECT_EQ(sheet.HighestId(), 2);
    // No style named img exists yet, so the call creates it before setting the property.
    sheet.SetStyleAttribute("img", "float", nullptr, nullptr, false, "right");
    // GetFloat numbers its results differently from the float attribute: right is 1 here, while
    // the attribute's IntValue for right is 2. A style without float, such as p, gives 2.
    EXPECT_EQ(sheet.GetFloat(sheet.IndexOfName("img")), 1);
    EXPECT_EQ(sheet.GetFloat(p), 2);
    EXPECT_TRUE(sheet.StyleHasAttribute(p, ciColor));
    // An id that is not in the sheet answers false instead of throwing.
    EXPECT_FALSE(sheet.StyleHasAttribute(42, ciColor));
    EXPECT_THROW(sheet.SetStyleAttribute("p", "colr", nullptr, nullptr, false, "1"),
                 EpsHtmlEditCssParserUnknownAttributeException);
    int asked = 0;
    // Consulted for properties the table does not know. By setting h to true the handler takes the
    // property over: nothing is thrown, and nothing is stored among the unknown attributes. With
    // no handler, as in the call before, the same property throws.
    const TpsStyleSheet::TUnknownHandler handled = [&](void*, TpsStyleSheet&, const std::string& style,
                                                       bool& h, const std::string& property) {
        ++asked;
        EXPECT_EQ(style, "p");
        EXPECT_EQ(property, "colr");
        h = true;
    };
    sheet.SetStyleAttribute("p", "colr", handled, nullptr, false, "1");
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(sheet.Styles(p).Unknown().empty());
    // Styles without declarations, here id 0 and ".P", are left out. The rules are joined by CR LF
    // with none after the last, and the style added as "P" is written in lower case.
    EXPECT_EQ(sheet.GetCssText(), "p { color:red; }\r\nimg { float:right; }");
}

TEST(psStyleSheetsTest, DefaultSheet) {
    TpsStyleSheet sheet;
    ImportCssIntoSheet(sheet, DefaultStyleSheetCss(), 0);
    EXPECT_NE(DefaultStyleSheetCss().find("\r\n"), std::string_view::npos);
    TpsStyle& body = *sheet.FindStyle("body");
    EXPECT_EQ(body.GetStringAttribute(ciFontFamily), "Times New Roman");
    EXPECT_EQ(GetLengthValue(body.Attributes, ciWidth), 500);
    EXPECT_EQ(GetLengthValue(sheet.FindStyle("p")->Attributes, ciMarginBottom), 10);
    EXPECT_EQ(GetLengthValue(sheet.FindStyle(".h1")->Attributes, ciFontSize), 32); // 24pt
    EXPECT_TRUE(sheet.StyleHasAttribute(sheet.IndexOfName("em"), ciFontStyle));
    EXPECT_TRUE(sheet.StyleHasAttribute(sheet.IndexOfName("s"), ciTextDecoration));
    EXPECT_EQ(GetLengthValue(sheet.FindStyle("th")->Attributes, ciMarginBottom), 10);
    // The value 1 stands for bold, as in the keyword cases above.
    EXPECT_EQ(GetAttributeValue(sheet.FindStyle("th")->Attributes, ciFontWeight), 1);
    // The name with its colon is looked up as a whole; "img:left" is a style of its own beside any
    // plain img.
    EXPECT_EQ(GetLengthValue(sheet.FindStyle("img:left")->Attributes, ciMarginLeft), 0);
    // tinycss2 reads the compiled-in sheet without errors and finds the same declarations.
    EXPECT_EQ(test::OracleLinesOfText("css_tinycss2.py", "check", std::string(DefaultStyleSheetCss())),
              std::vector<std::string>{"0"});
    std::vector<std::string> ours;
    ParseCss(
        DefaultStyleSheetCss(),
        [&](const std::string& s, const std::string& p, const std::string& v, const TpsCssParseContext&) {
            // Unlike in the generated sheets, the property is not lowered here, so the names in
            // the default sheet must match the oracle's spelling as they stand.
            ours.push_back(s + "\t" + p + "\t" + v);
        },
        nullptr, 0);
    EXPECT_EQ(ours,
              test::OracleLinesOfText("css_tinycss2.py", "triples", std::string(DefaultStyleSheetCss())));
}

// What the sheet writes after edits is CSS that tinycss2 reads without errors, and reading it
// back gives the same text again.
TEST(psStyleSheetsTest, WrittenSheetsReadBack) {
    // Both layouts are tried, since line breaks and indents must not change what is read back.
    for (bool beautify : {false, true}) {
        TpsStyleSheet sheet;
        ImportCssIntoSheet(sheet, DefaultStyleSheetCss(), 0);
        // These edits bring in values the typed model cannot hold as numbers: a margin of two
        // parts, a colour out of range, a percentage, a keyword width and inherit. Each of them
        // has to survive as text for the written sheet to read back the same.
        sheet.SetStyleAttribute("p", "margin", nullptr, nullptr, false, "0 auto");
        sheet.SetStyleAttribute("note", "color", nullptr, nullptr, true, "rgb(300, 0, 0)");
        sheet.SetStyleAttribute("note", "width", nullptr, nullptr, true, "50%");
        sheet.SetStyleAttribute("note", "border", nullptr, nullptr, true, "thin dotted #abc");
        ImportCssIntoSheet(sheet, "td { line-height: 1.4; font-size: 0.8em; text-align: inherit }", 0);
        sheet.Beautify = beautify;
        const std::string written = sheet.GetCssText();
        EXPECT_EQ(test::OracleLinesOfText("css_tinycss2.py", "check", written), std::vector<std::string>{"0"})
            << written;
        // Starts without the default rules, so its content comes from the written text alone.
        TpsStyleSheet again;
        ImportCssIntoSheet(again, written, 0);
        // Must match the first sheet, because the comparison is on the exact text and the two
        // layouts differ in their blanks and line ends.
        again.Beautify = beautify;
        EXPECT_EQ(again.GetCssText(), written);
    }
}

} // namespace
} // namespace vorn
