// Text standing loose beside blocks (after a heading, a paragraph or a div, in a cell, a div or the
// body) is drawn in its parent's style, as the same text in a plain div of its own would be.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "htmledit/nodes/psBlockNode.h"
#include "htmledit/nodes/psTextNode.h"
#include "tests/htmledit/HtmlCorpus.h"
#include "tests/htmledit/control/EditorSupport.h"
#include "tests/htmledit/control/PageDrawing.h"
#include "tests/support/ScratchFolder.h"

namespace vorn {
namespace {

TEST(HTMLEditLooseTextTest, LooseTextDrawsAsInAPlainDivOfItsOwn) {
    struct TCase {
        const char* Page;
        const char* Wrapped; // the same page with each loose run in a plain div
        bool CleanUp;        // false: loaded as it stands (the clean-up puts loose body text in a p)
    };
    const TCase cases[] = {
        {"<div><p style=\"color:#c00;font-size:24px\">Red</p>Plain after</div>",
         "<div><p style=\"color:#c00;font-size:24px\">Red</p><div>Plain after</div></div>", true},
        {"<div><div style=\"font-weight:bold\">Bold</div>Plain after</div>",
         "<div><div style=\"font-weight:bold\">Bold</div><div>Plain after</div></div>", true},
        {"<h1>Top</h1>Loose", "<h1>Top</h1><div>Loose</div>", false},
        // Body text after a heading in a cell, lines and breaks of it.
        {"<table><tr><td><h4>Heading 4</h4>Getting started: one line<br><br>More text</td></tr></table>",
         "<table><tr><td><h4>Heading 4</h4><div>Getting started: one line<br><br>More "
         "text</div></td></tr></table>",
         true},
        // The paragraph's background and the heading's alignment stay with them.
        {"<div><p style=\"background-color:#ff0\">Yellow</p>Plain after</div>",
         "<div><p style=\"background-color:#ff0\">Yellow</p><div>Plain after</div></div>", true},
        {"<div><h2 style=\"text-align:center\">Centred</h2>Left after</div>",
         "<div><h2 style=\"text-align:center\">Centred</h2><div>Left after</div></div>", true},
        // The parent's own style goes on after the block: red, not the nested list's blue.
        {"<div style=\"color:#c00\">Red<ul style=\"color:#00c\"><li>blue</li></ul>red again</div>",
         "<div style=\"color:#c00\"><div>Red</div><ul style=\"color:#00c\"><li>blue</li></ul><div>red "
         "again</div></div>",
         true},
        // Runs between blocks, after a table among them.
        {"<div><p><b>Bold para</b></p>Middle<table style=\"color:#c00\"><tr><td>red</td></tr></table>"
         "After the table</div>",
         "<div><p><b>Bold para</b></p><div>Middle</div><table style=\"color:#c00\"><tr><td>red</td></tr>"
         "</table><div>After the table</div></div>",
         true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Page);
        const test::TDrawn page = test::Draw(c.Page, c.CleanUp), wrapped = test::Draw(c.Wrapped, c.CleanUp);
        EXPECT_TRUE(page.Picture == wrapped.Picture);
    }
}

// The style path a line or block starts from (its saved state 1).
std::vector<int> StartPath(TpsDocumentNode& node) {
    node.StyleStack().RestoreState(1);
    return node.StyleStack().GetIds();
}

// The first lines of loose runs (a line right after a block of its parent) whose style path is
// not their parent's, with the text they show.
void CollectLooseLinesInOtherStyles(TpsWindow& w, std::vector<std::string>& out) {
    TpsWindow* previous = nullptr;
    for (int i = 0; i < w.ChildCount(); ++i) {
        TpsWindow* child = w.Child(i);
        if (child->Flags.GetFlag(wfFloating)) continue;
        auto* line = dynamic_cast<TpsTextNode*>(child);
        if (line && dynamic_cast<TpsBlockNode*>(previous) &&
            StartPath(*line) != StartPath(dynamic_cast<TpsDocumentNode&>(w))) {
            std::string text;
            if (line->LineChain()) line->LineChain()->GetPlainText(text);
            out.push_back(text);
        }
        CollectLooseLinesInOtherStyles(*child, out);
        previous = child;
    }
}

// Over the shared pages, the fixtures and pages written as web-mail templates write them: every
// loose run starts in its parent's style.
TEST(HTMLEditLooseTextTest, EveryLooseRunOfThePagesStartsInItsParentsStyle) {
    std::vector<std::string> pages = test::Corpus();
    for (const auto* more :
         {&test::Snippets(), &test::WorkingPages(), &test::TemplatePages(), &test::WebMailPages()})
        pages.insert(pages.end(), more->begin(), more->end());
    for (const auto& file :
         std::filesystem::directory_iterator(std::string(VORN_SOURCE_DIR) + "/tests/fixtures/newsletters"))
        pages.push_back(test::ReadFileBytes(file.path().string()));
    int loose = 0;
    for (size_t n = 0; n < pages.size(); ++n)
        for (bool cleanUp : {true, false}) {
            SCOPED_TRACE("page " + std::to_string(n) + (cleanUp ? "" : " as it stands"));
            test::TEditor e;
            e->LoadFromString(pages[n], true, cleanUp);
            // As it stands, a page the syntax check refuses does not load.
            if (!cleanUp && e->LoadFailed()) continue;
            ASSERT_FALSE(e->LoadFailed()) << e->LoadErrorMessage();
            std::vector<std::string> other;
            CollectLooseLinesInOtherStyles(*e->Root(), other);
            loose += static_cast<int>(other.size());
            EXPECT_EQ(other, std::vector<std::string>{});
        }
    EXPECT_EQ(loose, 0);
}

} // namespace
} // namespace vorn
