// Dragging an image through the widget's own Qt events, the editor at 800 x 600: wherever it is
// dropped, no check fails and no message comes; the image goes to the nearest place that takes it,
// or the page stays as it was, and every image of the page is kept.

#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "htmledit/control/psHTMLEdit.h"
#include "htmledit/nodes/psImageNode.h"
#include "htmledit/nodes/psTextNode.h"
#include "platform/ui/DialogService.h"
#include "tests/htmledit/CheckFailures.h"
#include "tests/htmledit/HtmlCorpus.h"
#include "tests/htmledit/control/EditorSupport.h"
#include "tests/htmledit/control/WidgetSupport.h"

namespace vorn {
namespace {

using test::ForEachNode;
using test::TCheckFailures;
using test::TEditorWidget;

// The messages the editor shows, noted instead of shown.
class TNotedMessages : public TDialogService {
public:
    TNotedMessages() { SetDialogs(this); }
    ~TNotedMessages() override { SetDialogs(nullptr); }
    void ShowMessage(const std::string& text) override { Shown.push_back(text); }
    bool Confirm(const std::string& text) override {
        Shown.push_back(text);
        return false;
    }
    bool InputQuery(const std::string&, const std::string&, std::string&) override { return false; }
    std::vector<std::string> Shown;
};

// A template's head: a hidden preheader in a 0 px font, then a crest and a headline image in a
// centred table, each below an empty spacer row of a 0 px font.
const std::string Preheader =
    "<div style=\"display: none; font-size: 0px; line-height: 0px; max-height: 0px;\">Preheader</div>";
const std::string CrestAndHeadline =
    "<div style=\"margin:0 auto;max-width:600px;text-align:center\">"
    "<table border=\"0\" cellpadding=\"0\" cellspacing=\"0\" style=\"font-size:0;width:100%\">"
    "<tr><td style=\"font-size:0;line-height:0;padding-top: 15px;\"></td></tr>"
    "<tr><td align=\"center\"><a><img src=\"crest.png\" width=\"45\"/></a></td></tr>"
    "<tr><td style=\"font-size:0;line-height:0;padding-top: 15px;\"></td></tr>"
    "<tr><td align=\"center\"><a><img src=\"headline.jpg\" width=\"307\"/></a></td></tr>"
    "</table></div>";

std::vector<TpsImageNode*> Images(TpsHTMLEditBase& edit) {
    std::vector<TpsImageNode*> images;
    ForEachNode(*edit.Root(), [&](TpsWindow& w) {
        if (auto* image = dynamic_cast<TpsImageNode*>(&w)) images.push_back(image);
    });
    return images;
}

// The lines that hold nothing at all (an empty block's), in page order.
std::vector<TpsTextNode*> EmptyLines(TpsHTMLEditBase& edit) {
    std::vector<TpsTextNode*> lines;
    ForEachNode(*edit.Root(), [&](TpsWindow& w) {
        auto* line = dynamic_cast<TpsTextNode*>(&w);
        if (line && line->LineChain() && line->LineChain()->IsEmpty()) lines.push_back(line);
    });
    return lines;
}

// The src attributes of the page's img tags, in page order.
std::vector<std::string> Sources(const std::string& html) {
    std::vector<std::string> sources;
    for (size_t at = html.find("<img"); at != std::string::npos; at = html.find("<img", at + 1)) {
        const size_t src = html.find("src=\"", at);
        if (src == std::string::npos) continue;
        const size_t end = html.find('"', src + 5);
        sources.push_back(html.substr(src + 5, end - src - 5));
    }
    return sources;
}

struct TSaves {
    std::string Loaded, Dropped;
};

// One drag from a view point to another on a freshly loaded page, saved before and after. No check
// fails, no message comes, and the page holds the images it held, each once.
TSaves DragOnce(TEditorWidget& w, const std::string& page, const std::function<QPoint(TEditorWidget&)>& from,
                const std::function<QPoint(TEditorWidget&)>& to) {
    w.Load(page);
    const std::string loaded = w.Editor.Html();
    TNotedMessages messages;
    TCheckFailures failures;
    const QPoint a = from(w), b = to(w);
    SCOPED_TRACE("from " + std::to_string(a.x()) + "," + std::to_string(a.y()) + " to " +
                 std::to_string(b.x()) + "," + std::to_string(b.y()));
    w.Drag(a, b);
    QCoreApplication::processEvents();
    const std::string saved = w.Editor.Html();
    EXPECT_TRUE(failures.None()) << failures.Take().front();
    EXPECT_TRUE(messages.Shown.empty()) << messages.Shown.front();
    std::vector<std::string> before = Sources(loaded), after = Sources(saved);
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before) << saved;
    return {loaded, saved};
}

// The view point of the image's content box, moved by dx, dy from its top-left corner.
QPoint OnImage(TEditorWidget& w, size_t n, int dx, int dy) {
    const TpsRect c = Images(*w.Widget).at(n)->AbsoluteContentBox();
    return {c.Left + dx, c.Top + dy - w.Widget->ScrollPosition()};
}

// The headline dragged to the page's top, a hidden preheader there or not: onto the spacer row
// below it, beside the preheader, onto the spacer between the images. The spacer's line holds
// nothing at all unless the load put the cursor there (the page's first line, without a
// preheader); left and right make a float of the line the image's top comes nearest, centre goes to
// the block under the pointer. The image lands there, and one step back is the page as loaded.
TEST(HTMLEditImageDragTest, AnImageDroppedBesideAHiddenPreheaderGoesToTheNearestLine) {
    // The pointer's place in the headline while it is dragged.
    const int grabX = 166, grabY = 23;
    auto press = [&](TEditorWidget& w) { return OnImage(w, 1, grabX, grabY); };
    using TLineOf = std::function<TpsTextNode*(TpsHTMLEditBase&)>;
    const TLineOf spacer = [](TpsHTMLEditBase& e) { return EmptyLines(e).at(0); };
    const TLineOf between = [](TpsHTMLEditBase& e) { return EmptyLines(e).at(1); };
    const TLineOf preheader = [](TpsHTMLEditBase& e) { return test::LineWith(e, "Preheader"); };
    // The pointer that puts the dragged image's top at the line's top and its centre at x.
    auto imageAt = [&](const TLineOf& line, int x) {
        return [=](TEditorWidget& w) {
            const TpsRect c = Images(*w.Widget).at(1)->AbsoluteContentBox();
            return QPoint{x - RectWidth(c) / 2 + grabX,
                          line(*w.Widget)->AbsoluteTop() + grabY - w.Widget->ScrollPosition()};
        };
    };
    // The pointer on the line's middle at x.
    auto pointerAt = [](const TLineOf& line, int x) {
        return [=](TEditorWidget& w) {
            TpsTextNode* l = line(*w.Widget);
            return QPoint{x, l->AbsoluteTop() + l->Height() / 2 - w.Widget->ScrollPosition()};
        };
    };
    auto fixed = [](int x, int y) { return [=](TEditorWidget&) { return QPoint(x, y); }; };
    struct TCase {
        const char* Name;
        std::string Page;
        std::function<QPoint(TEditorWidget&)> From, To;
        // The src of the page's first image after the drop.
        const char* First;
    };
    const std::string page = Preheader + CrestAndHeadline;
    const std::vector<TCase> cases = {
        // As reported: from 400, 160 to 60, 40.
        {"below the hidden preheader, left", page, fixed(400, 160), fixed(60, 40), "headline.jpg"},
        {"no preheader, left", CrestAndHeadline, fixed(400, 160), fixed(60, 40), "headline.jpg"},
        {"below the hidden preheader, right", page, press, imageAt(spacer, 740), "headline.jpg"},
        {"below the hidden preheader, centre", page, press, pointerAt(spacer, 400), "headline.jpg"},
        {"beside the hidden preheader, right", page, press, imageAt(preheader, 740), "headline.jpg"},
        {"below a paragraph, left", "<p>Preheader</p>" + CrestAndHeadline, press, imageAt(spacer, 60),
         "headline.jpg"},
        {"the spacer between the images, left", page, press, imageAt(between, 60), "crest.png"},
    };
    TEditorWidget w(800, 600);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TSaves saves = DragOnce(w, c.Page, c.From, c.To);
        const std::vector<std::string> sources = Sources(saves.Dropped);
        ASSERT_EQ(sources.size(), 2u) << saves.Dropped;
        EXPECT_NE(saves.Dropped, saves.Loaded);
        EXPECT_EQ(sources.front(), c.First) << saves.Dropped;
        // The drop's markers never reached the snapshot taken before it.
        w.Editor.Key('Z', false, true);
        EXPECT_EQ(w.Editor.Html(), saves.Loaded);
    }
}

// Drops all over the reported page, beside the preheader and on the spacer rows among them: none
// fails a check, loses an image or shows a message.
TEST(HTMLEditImageDragTest, NoDropOnAPageWithAHiddenPreheaderFailsACheck) {
    TEditorWidget w(800, 600);
    for (int y = 0; y < 260; y += 6)
        for (int x = 20; x < 800; x += 95)
            DragOnce(
                w, Preheader + CrestAndHeadline, [](TEditorWidget&) { return QPoint(400, 160); },
                [x, y](TEditorWidget&) { return QPoint(x, y); });
}

// Each image of the template-shaped pages and the fixtures' newsletters dragged to points across the
// first screen: none fails a check, loses an image or shows a message.
TEST(HTMLEditImageDragTest, NoDropOnATemplatePageFailsACheck) {
    TEditorWidget w(800, 600);
    const std::vector<std::string> pages = test::EveryPage();
    for (size_t n = 0; n < pages.size(); ++n) {
        if (pages[n].find("<img") == std::string::npos) continue;
        SCOPED_TRACE("page " + std::to_string(n));
        w.Load(pages[n]);
        const size_t images = Images(*w.Widget).size();
        for (size_t i = 0; i < images; ++i)
            for (int y = 10; y < 600; y += 90)
                for (int x = 30; x < 800; x += 190)
                    DragOnce(
                        w, pages[n],
                        [i](TEditorWidget& e) {
                            const TpsRect c = Images(*e.Widget).at(i)->AbsoluteContentBox();
                            return OnImage(e, i, RectWidth(c) / 2, RectHeight(c) / 2);
                        },
                        [x, y](TEditorWidget&) { return QPoint(x, y); });
    }
}

} // namespace
} // namespace vorn
