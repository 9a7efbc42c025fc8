// A drag's move past the view's bottom edge: the editor widget against QTextEdit in the same run,
// offscreen, both shown at 800 x 600. Pages of 10 to 8,000 paragraphs of three lines; each round
// presses at the first line's height (on its text, or beside it in the page's left margin), moves
// the pointer once straight down to 40 px below the view with the button held and releases. Only
// the move is timed (its event processing and the repaint after it). Scrolling past the edge is
// the timer's; the move itself selects to the line under the pointer, which every page has, so its
// time must not grow with the page. Per page and pointer: the median and slowest move, the peer's
// median, our ratio to the peer and our median over our median on the smallest page. Arguments:
// the rounds per page (20), then the page sizes to run (all when none).

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchEditorApp.h"
#include "bench/BenchEditorWidget.h"
#include "htmledit/control/psHTMLEdit.h"
#include "htmledit/nodes/psBodyNode.h"

using namespace vorn;

namespace {

constexpr int Width = 800, Height = 600;

void Send(QWidget& viewport, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent e(type, at, viewport.mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(&viewport, &e);
}

std::string Page(int paragraphs) {
    std::string html;
    for (int i = 0; i < paragraphs; ++i)
        html += "<p>Paragraph " + std::to_string(i) +
                " of the page: the water stood high all week, the ferry kept to its hours and the rowers "
                "went out at dawn as they always do; the towpath works go on past the mill, and the "
                "market on the quay opens again in May with stalls of fish, bread and flowers.</p>";
    return html;
}

// The moves' times in milliseconds, sorted, the view scrolled back to the top before each round;
// the press at (x, firstLine), the move straight down.
std::vector<double> Rounds(QAbstractScrollArea& area, int rounds, int x, int firstLine,
                           const std::function<void()>& toTop) {
    QWidget& viewport = *area.viewport();
    const QPoint from(x, firstLine), below(x, viewport.height() + 40);
    std::vector<double> ms;
    for (int r = 0; r < rounds; ++r) {
        toTop();
        QApplication::processEvents();
        Send(viewport, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        QApplication::processEvents();
        ms.push_back(
            bench::TimedMs([&] { Send(viewport, QEvent::MouseMove, below, Qt::NoButton, Qt::LeftButton); }));
        Send(viewport, QEvent::MouseButtonRelease, below, Qt::LeftButton, Qt::NoButton);
        QApplication::processEvents();
    }
    std::sort(ms.begin(), ms.end());
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    const auto app = bench::EditorApplication(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::printf("One move 40 px below the view with the button held, at %d x %d (ms, %d rounds)\n", Width,
                Height, rounds);
    std::printf("%-11s %-7s %8s %8s %10s %8s %10s\n", "paragraphs", "pointer", "median", "slowest",
                "peer med", "ratio", "vs first");
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::max(1, std::atoi(argv[i])));
    if (sizes.empty()) sizes = {10, 1000, 3000, 8000};
    // On the text, and beside it in the page's left margin.
    const std::pair<const char*, int> columns[] = {{"text", 40}, {"margin", 2}};
    double first[2] = {0, 0};
    for (int paragraphs : sizes) {
        const std::string html = Page(paragraphs);
        std::vector<double> ours[2], peer[2];
        {
            TpsHTMLEdit editor;
            bench::ShowLoaded(editor, Width, Height, html);
            TpsHTMLEditBase& edit = editor;
            TpsWindow* line = edit.Root();
            while (line && line->ChildCount() > 0)
                line = line->Child(0);
            const int y = line ? line->AbsoluteTop() + line->Height() / 2 : 20;
            for (int c = 0; c < 2; ++c)
                ours[c] = Rounds(editor, rounds, columns[c].second, y, [&] { edit.ScrollToTop(); });
        }
        {
            QTextEdit other;
            other.resize(Width, Height);
            other.show();
            other.setHtml(QString::fromStdString(html));
            QApplication::processEvents();
            const QRectF block =
                other.document()->documentLayout()->blockBoundingRect(other.document()->begin());
            for (int c = 0; c < 2; ++c)
                peer[c] = Rounds(other, rounds, columns[c].second, static_cast<int>(block.center().y()),
                                 [&] { other.verticalScrollBar()->setValue(0); });
        }
        for (int c = 0; c < 2; ++c) {
            const double median = bench::Quantile(ours[c], 0.5), peerMedian = bench::Quantile(peer[c], 0.5);
            if (first[c] == 0) first[c] = median;
            std::printf("%-11d %-7s %8.3f %8.3f %10.3f %8.2f %10.2f\n", paragraphs, columns[c].first, median,
                        ours[c].back(), peerMedian, peerMedian > 0 ? median / peerMedian : 0,
                        first[c] > 0 ? median / first[c] : 0);
        }
        std::fflush(stdout);
    }
    return 0;
}
