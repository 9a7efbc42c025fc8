// Clicks and cursor keys on loaded pages: the editor widget against QTextEdit in the same run,
// offscreen, both shown at 800 x 600. The pages: the shared corpus of the editor's tests, a
// template of tables nested three to five deep (about 30 KB) and one of content cells between
// empty side cells (about 10 KB). Over each page a click every 80 pixels across and down (the view
// scrolled to put the point in its middle), each followed by Home and Up; every action is timed to
// the end of its event processing (the repaint included). Per page and action: the median, the
// 95th percentile and the slowest time in milliseconds, and the peer's median. Arguments: the page
// numbers to run (all when none).

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextEdit>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "bench/BenchEditorApp.h"
#include "bench/BenchEditorWidget.h"
#include "htmledit/control/psHTMLEdit.h"
#include "tests/htmledit/HtmlCorpus.h"
#include "tests/htmledit/NestedTablesPage.h"

using namespace vorn;

namespace {

constexpr int Width = 800, Height = 600, Step = 80;
constexpr double P95Limit = 30, SlowestLimit = 200;
const char* const Actions[] = {"click", "home", "up"};

struct TFigures {
    double Median = 0, P95 = 0, Slowest = 0;
};

// The most common shape of an e-mail template: in an outer table's cell, an inner table whose one
// row holds the content (headings, paragraphs, lists) between two empty side cells, which columns
// of automatic widths draw wide. Clicks into the side cells and Up out of them are what it asks of
// the editor.
std::string SideCellsPage() {
    std::string html =
        "<html><head><title>Riverside Weekly</title></head><body>\r\n"
        "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\"><tr><td>\r\n"
        "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\"><tr><td></td><td>\r\n";
    const char* titles[] = {"News from the river",    "The boat club's season", "Works on the towpath",
                            "A market on the quay",   "Birds of the reed beds", "The old mill reopens",
                            "Swimming in the summer", "Letters to the editor"};
    const std::string words = "The water stood high all week; the ferry kept to its hours and the "
                              "rowers went out at dawn as they always do. ";
    for (const char* title : titles) {
        html += "<h2>" + std::string(title) + "</h2>\r\n";
        for (int p = 0; p < 4; ++p)
            html += "<p>" + words + words + "</p>\r\n";
        html += "<ul><li>Meetings on Tuesdays</li><li>Open days in May</li><li>Lessons for "
                "beginners</li></ul>\r\n<p><a href=\"https://example.org/more\">Read more</a></p>\r\n";
    }
    html += "</td><td></td></tr></table>\r\n</td></tr></table>\r\n</body></html>\r\n";
    return html;
}

TFigures FiguresOf(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {bench::Quantile(ms, 0.5), bench::Quantile(ms, 0.95), ms.empty() ? 0 : ms.back()};
}

void Click(QWidget& viewport, QPoint at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, viewport.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&viewport, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, viewport.mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&viewport, &release);
}

// The grid over a page of the height: per action, the times of all its points. The scroll callback
// puts the document's y in the middle of the view and gives the view's y for it.
std::vector<std::vector<double>> RunGrid(QAbstractScrollArea& area, int documentHeight,
                                         const std::function<int(int)>& scrollTo) {
    std::vector<std::vector<double>> ms(3);
    QWidget& viewport = *area.viewport();
    for (int y = 5; y < documentHeight; y += Step)
        for (int x = 5; x < viewport.width(); x += Step) {
            const int viewY = scrollTo(y);
            QApplication::processEvents();
            ms[0].push_back(bench::TimedMs([&] { Click(viewport, {x, viewY}); }));
            ms[1].push_back(bench::TimedMs([&] { bench::SendKey(area, Qt::Key_Home); }));
            ms[2].push_back(bench::TimedMs([&] { bench::SendKey(area, Qt::Key_Up); }));
        }
    return ms;
}

struct TRun {
    std::string Name;
    size_t Bytes = 0;
    size_t Points = 0;
    std::vector<TFigures> Ours, Peer;
};

TRun RunPage(const std::string& name, const std::string& html) {
    TRun run{name, html.size(), 0, {}, {}};
    {
        TpsHTMLEdit editor;
        bench::ShowLoaded(editor, Width, Height, html);
        TpsHTMLEditBase& edit = editor;
        const auto ms = RunGrid(editor, edit.DocumentHeight(), [&](int y) {
            edit.ScrollTo(y - edit.ClientHeight() / 2);
            return y - edit.ScrollPosition();
        });
        run.Points = ms[0].size();
        for (const auto& action : ms)
            run.Ours.push_back(FiguresOf(action));
    }
    {
        QTextEdit peer;
        peer.resize(Width, Height);
        peer.show();
        peer.setHtml(QString::fromStdString(html));
        QApplication::processEvents();
        const int height = static_cast<int>(peer.document()->size().height());
        const auto ms = RunGrid(peer, height, [&](int y) {
            QScrollBar& bar = *peer.verticalScrollBar();
            bar.setValue(y - peer.viewport()->height() / 2);
            return y - bar.value();
        });
        for (const auto& action : ms)
            run.Peer.push_back(FiguresOf(action));
    }
    return run;
}

} // namespace

int main(int argc, char** argv) {
    const auto app = bench::EditorApplication(argc, argv);
    std::vector<std::pair<std::string, std::string>> pages;
    for (size_t n = 0; n < test::Corpus().size(); ++n)
        pages.emplace_back("corpus " + std::to_string(n), test::Corpus()[n]);
    pages.emplace_back("nested tables", test::NestedTablesPage());
    pages.emplace_back("side cells", SideCellsPage());
    std::set<size_t> pick;
    for (int i = 1; i < argc; ++i)
        pick.insert(static_cast<size_t>(std::atoi(argv[i])));

    std::printf("Clicks every %d px, each followed by Home and Up, at %d x %d (ms)\n", Step, Width, Height);
    std::printf("%-14s %6s %6s  %-6s %8s %8s %8s %10s\n", "page", "KB", "points", "action", "median", "p95",
                "slowest", "peer med");
    bool within = true;
    for (size_t n = 0; n < pages.size(); ++n) {
        if (!pick.empty() && !pick.count(n)) continue;
        const TRun run = RunPage(pages[n].first, pages[n].second);
        for (size_t a = 0; a < 3; ++a) {
            const TFigures& f = run.Ours[a];
            within = within && f.P95 <= P95Limit && f.Slowest <= SlowestLimit;
            std::printf("%-14s %6.1f %6zu  %-6s %8.2f %8.2f %8.2f %10.2f\n", a == 0 ? run.Name.c_str() : "",
                        static_cast<double>(run.Bytes) / 1024, run.Points, Actions[a], f.Median, f.P95,
                        f.Slowest, run.Peer[a].Median);
        }
        std::fflush(stdout);
    }
    std::printf("every page within %.0f ms at the 95th percentile and %.0f ms at the slowest: %s\n", P95Limit,
                SlowestLimit, within ? "yes" : "no");
    return 0;
}
