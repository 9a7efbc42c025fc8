// The editor's layout on a generated 500 KB newsletter, 600 pixels wide: nested layout tables,
// headings, paragraphs, lists, 30 images (inline and floating left and right). Ours: the element
// chain parsed and the node tree laid out by the body; the peer: QTextDocument on the same text in
// the same run (setHtml, setTextWidth(600), documentLayout()->documentSize()). Prints the best of
// three runs of each and our time / peer time.

#include <QAbstractTextDocumentLayout>
#include <QString>
#include <QTextDocument>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>

#include "bench/BenchNewsletter.h"
#include "htmledit/nodes/psImageNode.h"
#include "htmledit/nodes/psTextNode.h"
#include "tests/htmledit/nodes/BlockLayoutSupport.h"

using namespace vorn;

namespace {

double Milliseconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main() {
    test::EnsureQtGui();
    const std::string html = bench::Newsletter(500 * 1024);

    double ours = 1e30, oursLayout = 1e30;
    int height = 0, lines = 0, images = 0, floats = 0;
    std::string failure;
    for (int run = 0; run < 3 && failure.empty(); ++run) {
        try {
            test::TLaidOutDocument doc(600, 800);
            auto start = std::chrono::steady_clock::now();
            auto chain = test::StyledChain(doc.Host.Sheet, html);
            const auto parsed = std::chrono::steady_clock::now();
            auto body = std::make_unique<TpsBodyNode>(doc.Host, 600, 600, 800);
            doc.Body = body.get();
            doc.Host.Mgr.SetRootWindow(std::move(body));
            doc.Body->LayoutChunk(*chain);
            oursLayout = std::min(oursLayout, Milliseconds(parsed));
            ours = std::min(ours, Milliseconds(start));
            height = doc.Body->Height();
            lines = images = 0;
            std::function<void(TpsWindow&)> count = [&](TpsWindow& w) {
                if (dynamic_cast<TpsTextNode*>(&w)) ++lines;
                if (dynamic_cast<TpsImageNode*>(&w)) ++images;
                for (int i = 0; i < w.ChildCount(); ++i)
                    count(*w.Child(i));
            };
            count(*doc.Body);
            floats = static_cast<int>(doc.Body->FloatingWindows().size());
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }

    double peer = 1e30;
    double peerHeight = 0;
    const QString text = QString::fromStdString(html);
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        QTextDocument document;
        document.setHtml(text);
        document.setTextWidth(600);
        peerHeight = document.documentLayout()->documentSize().height();
        peer = std::min(peer, Milliseconds(start));
    }

    std::printf("newsletter of %zu KB at 600 px: parse and lay out (best of 3, ms)\n", html.size() / 1024);
    if (!failure.empty()) {
        std::printf("  ours: layout failed: %s\n", failure.c_str());
        std::printf("  QTextDocument %9.1f (height %.0f)\n", peer, peerHeight);
        return 1;
    }
    std::printf("  %12s %9s %9s %9s %14s %9s\n", "ours", "layout", "height", "peer", "peer height", "ratio");
    std::printf("  %12.1f %9.1f %9d %9.1f %14.0f %9.3f\n", ours, oursLayout, height, peer, peerHeight,
                ours / peer);
    std::printf("  our tree: %d text lines, %d images (%d floating)\n", lines, images, floats);
    std::printf("  ratio = ours / QTextDocument (setHtml, setTextWidth, documentSize)\n");
    return 0;
}
