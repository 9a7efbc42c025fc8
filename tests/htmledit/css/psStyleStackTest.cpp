// The cascade: the style context tree's computed lists per path, and the style stack with its
// cached list, listeners and canvas font.

#include "htmledit/css/psStyleStack.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vorn {
namespace {

class FontLog : public TpsCanvasFont {
public:
    void SetName(const std::string& name) override { Calls.push_back("name " + name); }
    void SetBold(bool bold) override {
        Bold = bold;
        Calls.push_back(bold ? "bold" : "not bold");
    }
    void SetItalic(bool italic) override { Calls.push_back(italic ? "italic" : "not italic"); }
    void SetColor(TpsColor color) override { Calls.push_back("color " + std::to_string(color)); }
    void SetPixelHeight(int pixels) override { Calls.push_back("height " + std::to_string(pixels)); }
    bool Bold = false;
    std::vector<std::string> Calls;
};

class psStyleStackTest : public ::testing::Test {
protected:
    void SetUp() override { ImportCssIntoSheet(Sheet, DefaultStyleSheetCss(), 0); }
    int Id(std::string_view key) { return Sheet.IndexOfName(key); }
    TpsStyleSheet Sheet;
};

TEST_F(psStyleStackTest, PathsCarryTheBodyDown) {
    TpsStyleContextTree tree(&Sheet);
    const TpsCSSAttributeList& body = tree.Lookup({});
    EXPECT_TRUE(body.Equals(Sheet.FindStyle("body")->Attributes));
    const TpsCSSAttributeList& p = tree.Lookup({Id("p")});
    EXPECT_EQ(GetLengthValue(p, ciMarginBottom), 10);
    EXPECT_EQ(dynamic_cast<const TpsCSSStringAttribute*>(p.GetAttribute(ciFontFamily))->Value,
              "Times New Roman");
    const TpsCSSAttributeList& pb = tree.Lookup({Id("p"), Id("b")});
    EXPECT_EQ(&pb, &tree.Lookup({Id("p"), Id("b")}));
    EXPECT_NE(&pb, &tree.Lookup({Id("b"), Id("p")}));
    EXPECT_EQ(GetAttributeValue(pb, ciFontWeight), 1);
    EXPECT_EQ(GetLengthValue(pb, ciPaddingTop), 0); // from p over the body's 10px: no inheritance rules
    EXPECT_THROW(tree.Lookup({999}), EpsAssertionFailure);
}

// A style added to the sheet after nodes were made is found below them.
TEST_F(psStyleStackTest, StylesAddedLaterAreReachable) {
    TpsStyleContextTree tree(&Sheet);
    tree.Lookup({Id("p")});
    const int note = Sheet.AddStyle("note", true, true, "color: green");
    EXPECT_EQ(GetAttributeValue(tree.Lookup({Id("p"), note}), ciColor), RgbColor(0, 128, 0));
}

// A color that gives the font none ("inherit", "transparent", one not read) keeps the colour of
// the nesting: the canvas takes that colour, not keeping the one it drew with last.
TEST_F(psStyleStackTest, AColorWithoutAColourKeepsTheOneOfTheNesting) {
    TpsStyleContextTree tree(&Sheet);
    TpsStyleStack stack(&tree);
    FontLog font;
    stack.BindCanvas(&font);
    const std::string blue = "color " + std::to_string(RgbColor(0, 0, 255));
    int n = 0;
    for (const char* color : {"inherit", "transparent", "rgb(256,0,0)"}) {
        SCOPED_TRACE(color);
        const int none =
            Sheet.AddStyle("none" + std::to_string(n++), true, true, std::string("color: ") + color);
        EXPECT_EQ(GetAttributeValue(tree.Lookup({none}), ciColor), RgbColor(0, 0, 0)); // the body's
        stack.PushStyle(Id("a"));
        stack.PushStyle(none);
        EXPECT_EQ(stack.GetValue(ciColor), RgbColor(0, 0, 255));
        font.Calls.clear();
        stack.ApplyToCanvas();
        EXPECT_NE(std::find(font.Calls.begin(), font.Calls.end(), blue), font.Calls.end());
        stack.Pop();
        stack.Pop();
    }
}

TEST_F(psStyleStackTest, StackCachesUntilItsPathOrTheTreeChanges) {
    TpsStyleContextTree tree(&Sheet);
    TpsStyleStack stack(&tree);
    EXPECT_EQ(stack.GetValue(ciFontWeight), 0);
    stack.PushStyle(Id("b"));
    EXPECT_EQ(stack.GetValue(ciFontWeight), 1);
    stack.PushStyle(Id("p"));
    stack.SaveState(1);
    EXPECT_EQ(stack.GetIds(), (TpsStyleIDArray{Id("b"), Id("p")}));
    stack.Pop();
    int id = 0;
    EXPECT_TRUE(stack.PopStyle(id));
    EXPECT_EQ(id, Id("b"));
    EXPECT_FALSE(stack.PopStyle(id));
    stack.RestoreState(1);
    EXPECT_EQ(stack.GetLength(ciMarginBottom), 10);
    // Setting the sheet again clears the tree: the stack computes its list afresh.
    stack.ComputedAttributes();
    Sheet.FindStyle("p")->SetAttributeAsString("margin-bottom", "4px");
    tree.SetStyleSheet(&Sheet);
    EXPECT_EQ(stack.GetLength(ciMarginBottom), 4);
}

TEST_F(psStyleStackTest, CanvasFontFollowsPushAndPop) {
    TpsStyleContextTree tree(&Sheet);
    TpsStyleStack stack(&tree);
    FontLog font;
    stack.BindCanvas(&font);
    stack.ApplyToCanvas();
    EXPECT_FALSE(font.Bold);
    EXPECT_NE(std::find(font.Calls.begin(), font.Calls.end(), "name Times New Roman"), font.Calls.end());
    EXPECT_NE(std::find(font.Calls.begin(), font.Calls.end(), "height 16"),
              font.Calls.end()); // 12pt at 96 DPI
    font.Calls.clear();
    stack.PushStyle(Id("b"));
    EXPECT_TRUE(font.Bold);
    EXPECT_EQ(font.Calls, std::vector<std::string>{"bold"});
    font.Calls.clear();
    stack.PushStyle(Id("strong")); // changes nothing
    EXPECT_TRUE(font.Calls.empty());
    stack.Pop();
    EXPECT_TRUE(font.Calls.empty()); // back to b: still bold
    stack.Pop();
    EXPECT_FALSE(font.Bold);
    stack.PushStyle(Id("a"));
    EXPECT_NE(std::find(font.Calls.begin(), font.Calls.end(), "color " + std::to_string(RgbColor(0, 0, 255))),
              font.Calls.end());
    TpsStyleStack unbound(&tree);
    EXPECT_THROW(unbound.ApplyToCanvas(), EpsAssertionFailure);
}

TEST_F(psStyleStackTest, ListenersComeAndGoOneByOne) {
    TpsStyleContextTree tree(&Sheet);
    auto first = std::make_unique<TpsStyleStack>(&tree);
    TpsStyleStack second(&tree), third(&tree);
    EXPECT_EQ(tree.ListenerCount(), 3);
    first.reset();
    EXPECT_EQ(tree.ListenerCount(), 2);
    second.PushStyle(Id("p"));
    third.PushStyle(Id("p"));
    EXPECT_EQ(second.GetLength(ciMarginBottom), 10);
    EXPECT_EQ(third.GetLength(ciMarginBottom), 10);
    Sheet.FindStyle("p")->SetAttributeAsString("margin-bottom", "3px");
    tree.ClearCache();
    EXPECT_EQ(second.GetLength(ciMarginBottom), 3);
    EXPECT_EQ(third.GetLength(ciMarginBottom), 3);
    EXPECT_THROW(TpsStyleStack(nullptr), EpsAssertionFailure);
}

TEST_F(psStyleStackTest, TreeLosesASheetThatIsDestroyed) {
    auto sheet = std::make_unique<TpsStyleSheet>();
    TpsStyleContextTree tree(sheet.get());
    EXPECT_THROW(tree.Lookup({}), EpsAssertionFailure); // no body style
    sheet.reset();
    EXPECT_THROW(tree.GetStyleSheet(), EpsAssertionFailure);
    {
        TpsStyleSheet other;
        TpsStyleContextTree shortLived(&other);
    }
    // The sheet outlived a tree that had cleared its hook: a hook left behind is a use after free
    // that AsanHtmlEditCss (scripts/asan-htmledit-css) stops on.
    SUCCEED();
}

} // namespace
} // namespace vorn
