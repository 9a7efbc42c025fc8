// The document's tag: tag code and style-id caches through the owner's callbacks, lengths, alignment.

#include "htmledit/markup/psHtmlTag.h"

#include <gtest/gtest.h>

#include "htmledit/base/psGlobals.h"

namespace vorn {
namespace {

// Exercises the tag class through four callbacks whose two lookup functions log what they are
// asked. A cached id comes back with no new log entry, so several tests check the log as well as
// the returned id. The callbacks capture the log's address, so the log must stay in place and
// outlive each tag built from it.
struct CallbackLog {
    std::vector<std::string> Names, Inline;
    TpsHtmlTagStyleCallbacks Callbacks() {
        TpsHtmlTagStyleCallbacks c;
        c.InlineStyleToId = [this](const std::string& s) {
            Inline.push_back(s);
            return 70;
        };
        c.StyleNameToId = [this](const std::string& s) {
            Names.push_back(s);
            // An element is looked up by its bare name and a class with a leading dot. A name
            // outside these three gives -1, which the tag hands on as its id.
            return s == "p" ? 5 : s == "td" ? 6 : s == ".note" ? 9 : -1;
        };
        c.StyleIdToDeclarations = [](int id) { return "color:red;/*" + std::to_string(id) + "*/"; };
        c.StyleIdToName = [](int id) { return "class" + std::to_string(id); };
        return c;
    }
};

TEST(psHtmlTagTest, MadeFromKindAndCode) {
    CallbackLog log;
    EXPECT_EQ(TpsHtmlTag(log.Callbacks(), tkEmpty, tcBr).GetText(), "<br />");
    EXPECT_EQ(TpsHtmlTag(log.Callbacks(), tkEnd, tcP).GetText(), "</p>");
    // 7 is none of the kinds used for start, end or empty tags, so nothing is rendered, not even
    // the name.
    EXPECT_EQ(TpsHtmlTag(log.Callbacks(), 7, tcP).GetText(), "");
    TpsHtmlTagStyleCallbacks missing = log.Callbacks();
    // The other three callbacks stay set, so one null callback is enough to make the constructor
    // throw.
    missing.StyleIdToName = nullptr;
    EXPECT_THROW(TpsHtmlTag(missing, "<p>"), EpsAssertionFailure);
}

TEST(psHtmlTagTest, StyleIdsAreCachedUntilTheirSourceChanges) {
    CallbackLog log;
    TpsHtmlTag tag(log.Callbacks(), "<p class=note>");
    EXPECT_EQ(tag.TagCode(), tcP);
    EXPECT_EQ(tag.TagStyleId(), 5);
    EXPECT_EQ(tag.ClassStyleId(), 9);
    EXPECT_EQ(tag.ClassStyleId(), 9);
    // ClassStyleId ran twice but ".note" was looked up once, so the second answer came from the
    // cache.
    EXPECT_EQ(log.Names, (std::vector<std::string>{"p", ".note"}));
    // Changing the code drops the cached element id: the next call looks up "td" and gets 6
    // instead of 5.
    tag.SetTagCode(tcTd);
    EXPECT_EQ(tag.TagCode(), tcTd);
    EXPECT_EQ(tag.TagStyleId(), 6);
    tag.SetAttribute("CLASS", "other");
    EXPECT_EQ(tag.ClassStyleId(), -1);
    EXPECT_EQ(log.Names.back(), ".other");
    tag.DeleteAttribute("class"); // keeps the cached id
    EXPECT_EQ(tag.ClassStyleId(), -1);
    // The id is -1 either way, so only the log shows that nothing was looked up; a fresh lookup
    // would have added ".".
    EXPECT_EQ(log.Names.back(), ".other");
    tag.RemoveClass();
    tag.ClassStyleId();
    EXPECT_EQ(log.Names.back(), ".");
    tag.SetClassStyleId(4);
    EXPECT_EQ(tag.GetAttribute("class"), "class4");
    // -1 leaves the class attribute alone, whereas SetInlineStyleId(-1) removes the style
    // attribute.
    tag.SetClassStyleId(-1);
    EXPECT_EQ(tag.GetAttribute("class"), "class4");
}

TEST(psHtmlTagTest, InlineStyleId) {
    CallbackLog log;
    TpsHtmlTag plain(log.Callbacks(), "<span>");
    EXPECT_EQ(plain.InlineStyleId(), -1);
    TpsHtmlTag tag(log.Callbacks(), "<span style='color: blue'>");
    EXPECT_EQ(tag.InlineStyleId(), 70);
    tag.SetAttribute("style", "color: green"); // a resolved id stays until it is set or reset
    EXPECT_EQ(tag.InlineStyleId(), 70);
    // The callback answers 70 for any text, so the log is the real check. It also shows that the
    // plain tag, which shares it, got its -1 without a lookup.
    EXPECT_EQ(log.Inline, (std::vector<std::string>{"color: blue"}));
    tag.SetInlineStyleId(3);
    EXPECT_EQ(tag.GetAttribute("style"), "color:red;/*3*/");
    tag.SetInlineStyleId(-1);
    EXPECT_FALSE(tag.HasAttribute("style"));
    EXPECT_EQ(tag.InlineStyleId(), -1);
}

TEST(psHtmlTagTest, LengthsByTag) {
    CallbackLog log;
    // A percentage is returned as a negative number, so 50% on a cell is -50. An image takes plain
    // numbers only, and a paragraph has no width at all.
    struct Case {
        std::string Text;
        bool Ok;
        int Value;
    } cases[] = {
        {"<td width=50%>", true, -50}, {"<img width=50%>", false, 0}, {"<table width=40>", true, 40},
        {"<th width=x%>", false, 0},   {"<p width=40>", false, 0},    {"<img height=7>", false, 0},
        {"<img width=7>", true, 7},
    };
    for (const Case& c : cases) {
        TpsHtmlTag tag(log.Callbacks(), c.Text);
        // -99 is no expected result, so the check below proves that a failed read still writes 0.
        int value = -99;
        EXPECT_EQ(tag.GetIntLength("width", value), c.Ok) << c.Text;
        EXPECT_EQ(value, c.Value) << c.Text;
        EXPECT_EQ(tag.HasWidth(), c.Ok) << c.Text;
    }
    TpsHtmlTag td(log.Callbacks(), "<td>"), img(log.Callbacks(), "<img>");
    td.SetWidth(-30);
    // The same -30 becomes "30%" on a cell but stays the literal "-30" on an image, which has no
    // percentage form.
    img.SetWidth(-30);
    EXPECT_EQ(td.GetAttribute("width"), "30%");
    EXPECT_EQ(img.GetAttribute("width"), "-30");
    td.SetHeight(12);
    EXPECT_EQ(td.GetHeight(), 12);
    TpsHtmlTag table(log.Callbacks(), "<table cellspacing=2 cellpadding=x>");
    EXPECT_EQ(table.CellSpacing(), 2);
    EXPECT_EQ(table.CellPadding(), -1);
}

TEST(psHtmlTagTest, Alignment) {
    CallbackLog log;
    // Names match in either case, and a missing align reads the same as "center".
    struct Case {
        std::string Text;
        int Align;
    } cases[] = {{"<img align=Bottom>", alBottom},
                 {"<img align=center>", alMiddle},
                 {"<img>", alMiddle},
                 {"<img align=LEFT>", alLeft}};
    for (const Case& c : cases)
        EXPECT_EQ(TpsHtmlTag(log.Callbacks(), c.Text).GetAlign(), c.Align) << c.Text;
    TpsHtmlTag tag(log.Callbacks(), "<img>");
    tag.SetAlign(alTop);
    EXPECT_EQ(tag.GetAttribute("align"), "top");
    // 9 is no known alignment, so the call is ignored and "top" stays; alRemove is the value that
    // deletes the attribute.
    tag.SetAlign(9);
    EXPECT_EQ(tag.GetAttribute("align"), "top");
    tag.SetAlign(alRemove);
    EXPECT_FALSE(tag.HasAttribute("align"));
}

TEST(psHtmlTagTest, CopyKeepsCachesAndCustomFields) {
    CallbackLog log;
    TpsHtmlTag tag(log.Callbacks(), "<p>");
    tag.TagStyleId();
    tag.CustomTagText = "<x-note a=1>";
    tag.CustomTagClosed = false;
    TpsHtmlTag copy(tag);
    EXPECT_EQ(copy.TagStyleId(), 5);
    // A copy with an empty cache would also answer 5, but only after a second lookup in the shared
    // log.
    EXPECT_EQ(log.Names.size(), 1u);
    EXPECT_EQ(copy.CustomTagText, "<x-note a=1>");
    EXPECT_FALSE(copy.CustomTagClosed);
}

} // namespace
} // namespace vorn
