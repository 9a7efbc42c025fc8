// Links around blocks, the "button" of most e-mail templates (a link around a table, a div or a
// heading): after the load, every save and a load of the save, the words and images the link
// covered still link where they did, no block stands in a paragraph and no link is empty; the
// link's text is drawn as a link.

#include <gtest/gtest.h>

#include <QImage>
#include <string>
#include <vector>

#include "htmledit/base/psStrings.h"
#include "htmledit/markup/psTagParser.h"
#include "tests/htmledit/control/EditorSupport.h"

namespace vorn {
namespace {

// The saved HTML's body read as a page: each word and image ("img:" and its source) with "@" and the
// address of the innermost link around it, in order; and what is out of place.
struct TLinkedPieces {
    std::vector<std::string> Pieces;
    std::vector<std::string> Faults;
};

TLinkedPieces ReadLinks(const std::string& html) {
    TLinkedPieces out;
    struct TOpen {
        std::string Name, Href;
        bool Holds = false;
    };
    std::vector<TOpen> open;
    auto piece = [&](const std::string& what) {
        std::string href;
        for (auto it = open.rbegin(); it != open.rend(); ++it)
            if (it->Name == "a") {
                if (href.empty() && !it->Href.empty()) href = it->Href;
                it->Holds = true;
            }
        out.Pieces.push_back(href.empty() ? what : what + "@" + href);
    };
    const size_t body = html.find("<body");
    size_t at = body == std::string::npos ? 0 : body;
    while (at < html.size()) {
        if (html.compare(at, 4, "<!--") == 0) {
            at = html.find("-->", at);
            at = at == std::string::npos ? html.size() : at + 3;
            continue;
        }
        if (html[at] != '<') {
            const size_t end = std::min(html.find('<', at), html.size());
            std::string text = ReplaceAll(html.substr(at, end - at), "&nbsp;", " ");
            for (char& c : text)
                if (IsWhiteSpace(c)) c = ' ';
            for (size_t w = text.find_first_not_of(' '); w != std::string::npos;
                 w = text.find_first_not_of(' ', w)) {
                const size_t e = std::min(text.find(' ', w), text.size());
                piece(text.substr(w, e - w));
                w = e;
            }
            at = end;
            continue;
        }
        const size_t end = html.find('>', at);
        TpsMarkupTag tag(html.substr(at, end + 1 - at), false, false, false);
        at = end + 1;
        const std::string name = tag.Name();
        if (tag.Kind() == tkEnd) {
            for (size_t i = open.size(); i-- > 0;)
                if (open[i].Name == name) {
                    if (name == "a" && !open[i].Holds) out.Faults.push_back("an empty link");
                    open.resize(i);
                    break;
                }
        } else if (name == "img") {
            piece("img:" + tag.GetAttribute("src"));
        } else if (tag.Kind() == tkStart && name != "br" && name != "meta" && name != "link") {
            for (const char* block : {"table", "div", "h1", "h2", "ul", "p"})
                if (name == block &&
                    std::any_of(open.begin(), open.end(), [](const TOpen& o) { return o.Name == "p"; }))
                    out.Faults.push_back("<" + name + "> in a paragraph");
            open.push_back({name, name == "a" ? tag.GetAttribute("href") : std::string()});
        }
    }
    return out;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : " ") + p;
    return out;
}

const std::string Go = "https://x.example/go";

struct TCase {
    const char* What;
    std::string Html;
    std::string Pieces; // as ReadLinks gives them, joined by spaces
};

const std::vector<TCase>& Cases() {
    static const std::vector<TCase> cases = {
        {"a table in a link, the button of a template",
         "<p>Before</p><a href=\"" + Go +
             "\" style=\"text-decoration:none\"><table><tr><td>Go "
             "now</td></tr></table></a><p>After</p>",
         "Before Go@" + Go + " now@" + Go + " After"},
        {"a div in a link", "<a href=\"" + Go + "\"><div style=\"padding:8px\">Read <b>more</b></div></a>",
         "Read@" + Go + " more@" + Go},
        {"a span-wrapped link around a table in a cell",
         "<table><tr><td><span style=\"color:#ffffff\"><a href=\"" + Go +
             "\">\r\n<table><tr><td>Buy</td></tr></table>\r\n</a></span></td></tr></table>",
         "Buy@" + Go},
        {"a heading in a link", "<a href=\"" + Go + "\"><h1>Title</h1></a><p>Body</p>",
         "Title@" + Go + " Body"},
        {"a link holding an image and text in a table",
         "<a href=\"" + Go +
             "\"><table><tr><td><img src=\"logo.png\" alt=\"Logo\"></td><td>Shop</td></tr></table></a>",
         "img:logo.png@" + Go + " Shop@" + Go},
        {"text before and after the block inside the link",
         "<p>x</p><a href=\"" + Go + "\">Top<div>Mid</div>End</a><p>y</p>",
         "x Top@" + Go + " Mid@" + Go + " End@" + Go + " y"},
        {"paragraphs in a link in a div",
         "<div><a href=\"" + Go + "\"><p>One</p><p><img src=\"two.png\"></p></a><p>Three</p></div>",
         "One@" + Go + " img:two.png@" + Go + " Three"},
        {"a whole template",
         "<html><head><title>t</title></head><body>\r\n<a href=\"" + Go +
             "\" target=\"_blank\">\r\n<table width=\"100%\"><tr><td "
             "align=\"center\">Open</td></tr></table>\r\n"
             "</a>\r\n</body></html>",
         "Open@" + Go},
    };
    return cases;
}

// After the load, the saved body holds every address on what it covered; the second and third
// saves (each of the last one loaded) are the first byte for byte.
TEST(HTMLEditLinkedBlocksTest, TheLinkedTextAndImagesKeepTheirAddressThroughLoadsAndSaves) {
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.What);
        test::TEditor e;
        e.Load(c.Html);
        const std::string once = e.Html();
        const TLinkedPieces read = ReadLinks(once);
        EXPECT_EQ(Joined(read.Pieces), c.Pieces) << once;
        EXPECT_EQ(Joined(read.Faults), "") << once;
        std::string saved = once;
        for (int round = 2; round <= 3; ++round) {
            e.Load(saved);
            saved = e.Html();
            EXPECT_EQ(saved, once) << "save " << round;
        }
        // The whole document as well.
        e.Load(c.Html);
        const std::string full = e->SaveToString(true, true);
        EXPECT_EQ(Joined(ReadLinks(full).Pieces), c.Pieces) << full;
        e->LoadFromString(full, false, true);
        EXPECT_EQ(e->SaveToString(true, true), full);
    }
}

// The button's text is drawn in the colour of links.
TEST(HTMLEditLinkedBlocksTest, TheLinkedTextIsDrawnAsALink) {
    test::TEditor e;
    e.Load("<a href=\"" + Go + "\"><table><tr><td>Go Go Go</td></tr></table></a>");
    e->Resize(600, 200);
    e->RepaintAll();
    const QImage& picture = e->BackingImage();
    int blue = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            if (qBlue(p) > 200 && qRed(p) < 100 && qGreen(p) < 100) ++blue;
        }
    EXPECT_GT(blue, 20);
}

} // namespace
} // namespace vorn
